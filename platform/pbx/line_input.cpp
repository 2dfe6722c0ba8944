/*
 * Turns a descriptor's bytes into lines for a ULineInput on the I/O loop. Start duplicates the
 * descriptor and either registers the copy for readiness or reads it to its end at once and
 * schedules an exec. ReadAvailable splits bytes into whole lines (lines) and the unfinished tail
 * (pending). Deliver drains lines, then reports the end once.
 */
#include "platform/pbx/line_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/debug.h"

LineInput::LineInput(IIoMux* iomux, ULineInput* user) : iomux(iomux), user(user) {}

LineInput::~LineInput()
{
    iomux->FDClose(this);
}

void LineInput::Start(int fd)
{
    struct stat status;
    // Only pipes, sockets and terminals are waited on; anything else is read through with blocking
    // reads.
    bool const waitable = fstat(fd, &status) == 0 &&
                          (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || isatty(fd));
    // The copy is numbered 3 or above and closed on exec, so it never takes the place of a
    // standard descriptor.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy == -1) {
        int error = errno;
        debug->printf("LineInput::Start dup failed (%u : %s)", error, strerror(error));
        ended = true;
        // On failure only the end is reported, from the next loop turn.
        iomux->SetExec(this, nullptr);
        return;
    }
    if (!waitable) {
        ReadAvailable(copy);
        close(copy);
        ended = true;
        iomux->SetExec(this, nullptr);
        return;
    }
    // Non-blocking, so ReadAvailable stops at EAGAIN once the available bytes are drained.
    iomux->FDUnblock(copy);
    iomux->FDAdd(copy, this, false);
}

bool LineInput::ReadAvailable(int fd)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            pending.append(buffer, size_t(n));
            // Only bytes up to the last line end move to lines: reading "ab\ncd" adds "ab\n" and
            // leaves "cd" pending.
            size_t end = pending.rfind('\n');
            if (end != std::string::npos) {
                lines.append(pending, 0, end + 1);
                pending.erase(0, end + 1);
            }
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        if (n == -1 && errno == EAGAIN) return false;
        // The end, or an error that ends it: a last line without its end counts.
        if (!pending.empty()) lines += pending + "\n";
        pending.clear();
        return true;
    }
}

void LineInput::IoContextNotify(bool, bool)
{
    bool const end = ReadAvailable(GetFd());
    if (end) {
        ended = true;
        // The descriptor leaves the loop before Deliver, whose end report may delete the input.
        iomux->FDClose(this);
    }
    Deliver();
}

void LineInput::IoExec(void*)
{
    Deliver();
}

// The user may delete the input in the end report only.
void LineInput::Deliver()
{
    while (!lines.empty()) {
        // Every entry in lines ends with '\n', so find always succeeds here.
        size_t end = lines.find('\n');
        std::string line = lines.substr(0, end);
        lines.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        user->LineInputLine(line);
    }
    if (ended) {
        // Cleared before the report, so the end is reported once and no member is touched after
        // the user's call.
        ended = false;
        user->LineInputEnded();
    }
}
