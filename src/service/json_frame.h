#pragma once
// The framing of the app manager link: each message is a 4-byte big-endian
// length followed by that many bytes of JSON text, without terminator.
//
// The sender fills only the low 16 bits of the length, so a message is at most
// 65535 bytes: a longer one is logged and dropped, never announced with a
// truncated length. The receiver accepts any length up to a bound and refuses
// a longer one before allocating for it.

#include "util/json_io.h"

class ISocket;

// Builds the whole message into `json`. Number adders render at `b`, which has
// room for jsonFrameNumbers numbers. Called twice per message (once to measure,
// once to write), so it must add the same items each time.
class UJsonFrameContent {
public:
    static constexpr unsigned jsonFrameNumbers = 16;
    virtual ~UJsonFrameContent() {}
    virtual void JsonFrameBuild(json_io& json, char*& b) = 0;
};

// Encodes the content into a buffer sized from it and sends it as one frame.
// False (with a log line naming `what`) when the text is longer than 65535
// bytes (or no memory for it); nothing is sent then.
bool SendJsonFrame(ISocket* socket, UJsonFrameContent& content, char const* what);

// The same with a lambda (or any callable taking json_io& and char*&).
template <class Build> bool SendJsonFrame(ISocket* socket, char const* what, Build build)
{
    class Content : public UJsonFrameContent {
    public:
        explicit Content(Build& build) : build(build) {}
        void JsonFrameBuild(json_io& json, char*& b) override { build(json, b); }

    private:
        Build& build;
    };
    Content content(build);
    return SendJsonFrame(socket, content, what);
}

// The receiving half: alternates between asking the socket for exactly the
// 4-byte header and for exactly the announced body. The user forwards its
// SocketRecvResult and SocketRecvCanceled calls here.
class JsonFrameReader {
public:
    static constexpr unsigned long maxLength = 1024 * 1024;

    JsonFrameReader() = default;
    JsonFrameReader(JsonFrameReader const&) = delete;
    JsonFrameReader& operator=(JsonFrameReader const&) = delete;
    ~JsonFrameReader();

    enum Result {
        FRAME_PENDING,   // a receive is pending again
        FRAME_READY,     // Text() holds the body; call Next for the next frame
        FRAME_REFUSED,   // the announced length is over maxLength (or no memory for it): close the link
    };

    // Asks for the next header. The previous body is released.
    void Next(ISocket* socket);
    Result Received(ISocket* socket, void* buffer, unsigned long length);
    // The receive was canceled by the socket's close.
    void Canceled();
    // The zero-terminated body of a ready frame, writable (decode works in
    // place); valid until Next or Canceled.
    char* Text() const { return body; }
    // The announced length of the frame last seen.
    unsigned long Length() const { return length; }

private:
    unsigned char header[4];
    char* body = nullptr;
    unsigned long length = 0;
};
