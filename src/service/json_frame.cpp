/*
 * Frames JSON messages on a socket as a 4-byte big-endian length followed by the text. Sending
 * builds the content twice: once into a throwaway json_io, only to size a heap buffer from the
 * items, then into that buffer. The encoded text is then written behind room left for the header.
 * JsonFrameReader is a two-step receiver: it reads the header, then reads the body into a heap
 * block. It owns that block until the next Next, Canceled or destruction.
 */
#include "service/json_frame.h"

#include <cstdlib>
#include <cstring>

#include "net/socket.h"
#include "runtime/debug.h"

namespace {

constexpr unsigned long maxSendLength = 0xFFFF;
constexpr unsigned numberRoom = 24;  // "%llu" of the largest value, with its terminator

// What encode() can write at most for the tree: every byte of a value may be
// escaped into six ("\u00XX"), every item adds a separator, every name its
// quotes and colon, every container its brackets.
unsigned long EncodedBound(json_io const& json)
{
    // Starts at 1 for the terminator encode writes. For example, an item named "id" with the
    // 2-byte value "42" adds 1 + 5 + 2 + 12 = 20.
    unsigned long bound = 1;
    for (unsigned short i = 0; i < json.item_count(); i++) {
        json_io::item const& it = json.at(i);
        bound += 1;
        if (it.name) bound += strlen(it.name) + 3;
        if (it.type != json_io::VALUE) bound += 2;
        else if (it.value) bound += 2 + 6ul * (it.count == 0xFFFF ? strlen(it.value) : it.count);
    }
    return bound;
}

unsigned long Measure(UJsonFrameContent& content)
{
    // The one-byte buffer is only needed to construct json_io, since sizing reads items and not
    // text. Rendered numbers point into `numbers`, which stays alive while EncodedBound measures
    // them.
    char none[1];
    char numbers[UJsonFrameContent::jsonFrameNumbers * numberRoom];
    char* b = numbers;
    json_io json(none, sizeof(none));
    content.JsonFrameBuild(json, b);
    return EncodedBound(json);
}

}  // namespace

bool SendJsonFrame(ISocket* socket, UJsonFrameContent& content, char const* what)
{
    unsigned long bound = Measure(content);
    // The 4 extra bytes hold the length header ahead of the text.
    char* frame = static_cast<char*>(malloc(4 + bound));
    if (!frame) {
        debug->printf("SendJsonFrame %s dropped, no memory for %lu bytes", what, bound);
        return false;
    }
    char numbers[UJsonFrameContent::jsonFrameNumbers * numberRoom];
    char* b = numbers;
    json_io json(frame + 4, unsigned(bound));
    content.JsonFrameBuild(json, b);
    unsigned long length = json.encode();
    // The header carries only the low 16 bits, so a longer text is dropped rather than sent with a
    // wrong length.
    if (length > maxSendLength) {
        debug->printf("SendJsonFrame %s of %lu bytes dropped, more than %lu", what, length, maxSendLength);
        free(frame);
        return false;
    }
    // Big-endian order: for example, a 300-byte text gives the bytes 00 00 01 2C.
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = char(length >> 8);
    frame[3] = char(length & 0xFF);
    socket->Send(frame, 4 + length);
    free(frame);
    return true;
}

JsonFrameReader::~JsonFrameReader()
{
    free(body);
}

void JsonFrameReader::Next(ISocket* socket)
{
    free(body);
    body = nullptr;
    socket->Recv(header, sizeof(header), false);
}

JsonFrameReader::Result JsonFrameReader::Received(ISocket* socket, void* buffer, unsigned long received)
{
    if (buffer == body) {
        // The body was allocated with one spare byte, so the terminator always fits behind the
        // received bytes.
        body[received] = 0;
        return FRAME_READY;
    }
    length = (unsigned long)header[0] << 24 | (unsigned long)header[1] << 16 | (unsigned long)header[2] << 8 |
             (unsigned long)header[3];
    // Refused before malloc, so an announced length never causes an allocation above maxLength.
    if (length > maxLength) return FRAME_REFUSED;
    body = static_cast<char*>(malloc(length + 1));
    if (!body) return FRAME_REFUSED;
    // No body read is issued for an empty frame, and Text() is the empty string at once.
    if (length == 0) {
        body[0] = 0;
        return FRAME_READY;
    }
    socket->Recv(body, length, false);
    return FRAME_PENDING;
}

void JsonFrameReader::Canceled()
{
    // Nulled so that a later Next or the destructor does not free the block again.
    free(body);
    body = nullptr;
}
