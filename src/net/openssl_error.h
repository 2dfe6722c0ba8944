#pragma once
// The text of OpenSSL's most recent error, for log lines. A temporary lives
// until the end of the statement that logs it:
//     log->Log(LOG_TLS, "... failed: %s", OpenSSLErrorText().text);

struct OpenSSLErrorText {
    // Takes the newest error of this thread's queue and clears the queue.
    OpenSSLErrorText();
    char text[256];
};
