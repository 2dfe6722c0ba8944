/*
 * Plays the manager's end of the socket for the service under test. The constructor makes a
 * private temporary folder, binds a listener to a socket file inside it and listens at once. The
 * first incoming connection is accepted. Receiving then alternates between a 4-byte length header
 * and a body of that length. Each body is recorded as text and handed to onMessage.
 */
#include "manager_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "util/json_io.h"

ManagerPeer::ManagerPeer(IIoMux* iomux, ISocketProvider* provider) : iomux(iomux)
{
    char pattern[] = "/tmp/manager-peer-XXXXXX";
    folder = mkdtemp(pattern);
    path = folder + "/manager";
    listener = provider->CreateSocket(iomux, this, this, false, nullptr);
    listener->Bind(path.c_str(), 0);
    // Listening at once (the bind is done; only its report is deferred), so a
    // service created right after the peer finds it listening.
    listener->Listen();
}

ManagerPeer::~ManagerPeer()
{
    // The sockets are deleted first. Then the socket file is unlinked, because rmdir removes only
    // an empty folder.
    delete connection;
    delete listener;
    unlink(path.c_str());
    rmdir(folder.c_str());
}

void ManagerPeer::SocketListenResult(ISocket*, char const*, unsigned short)
{
    // Only one service may connect. A later one is reported as a failure and is never accepted.
    if (connection) {
        ADD_FAILURE() << "a second service connected";
        return;
    }
    listener->Accept(this);
}

void ManagerPeer::SocketAcceptComplete(ISocket* socket)
{
    connection = socket;
    accepted = true;
    connection->Recv(header, sizeof(header), false);
}

void ManagerPeer::SocketRecvResult(ISocket*, void* buffer, unsigned long length)
{
    if (buffer == header) {
        // The header is read as a big-endian length. The bytes 00 00 01 02, for example, announce
        // 258.
        unsigned long announced = (unsigned long)header[0] << 24 | header[1] << 16 | header[2] << 8 | header[3];
        EXPECT_EQ(header[0], 0) << "the length's high bytes are 0";
        EXPECT_EQ(header[1], 0) << "the length's high bytes are 0";
        body.assign(announced, 0);
        // A zero length needs no second receive, so an empty message is recorded straight away.
        if (announced) {
            connection->Recv(body.data(), announced, false);
            return;
        }
    }
    else {
        EXPECT_EQ(length, body.size());
    }
    std::string text(body.begin(), body.end());
    received.push_back(text);
    if (onMessage) onMessage(text);
    // Returning here keeps another header receive from being posted on the connection that was
    // just shut down.
    if (closeOnComplete && Mt(text) == "AppServiceCloseComplete") {
        Close();
        return;
    }
    if (connection && !closed) connection->Recv(header, sizeof(header), false);
}

void ManagerPeer::SocketRecvCanceled(ISocket*, void*) {}

void ManagerPeer::SocketShutdown(ISocket* socket, shutdownreason_t)
{
    // A shutdown of the listener does not count as the service closing.
    if (socket == connection) closed = true;
}

void ManagerPeer::Send(std::string const& json)
{
    SendRaw(Frame(json));
}

std::string ManagerPeer::Frame(std::string const& json)
{
    unsigned long n = json.size();
    // For a 5-byte body the header is 00 00 00 05. Each char keeps only the low 8 bits of its
    // shift.
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + json;
}

void ManagerPeer::SendRaw(std::string const& bytes)
{
    ASSERT_NE(connection, nullptr);
    connection->Send(bytes.data(), bytes.size());
}

void ManagerPeer::Close()
{
    // closed is set even when there is no connection, so that SocketRecvResult stops posting
    // receives.
    if (connection && !closed) connection->Shutdown();
    closed = true;
}

std::string ManagerPeer::Mt(std::string const& text)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    // json_io is given a NUL-terminated copy of its own. Text that fails to decode yields "".
    json_io json(copy.data());
    if (!json.decode()) return "";
    char const* mt = json.get_string(json_io::NONE, "mt");
    return mt ? mt : "";
}
