/*
 * Base-class UpgradeToTLSSocket: a call on any provider that does not override it stops the
 * program.
 */
#include "net/socket.h"

#include "runtime/assertion.h"

ISocket* ISocketProvider::UpgradeToTLSSocket(ISocket*, IIoMux*, USocket*, IInstanceLog*, bool, ISocketContext*)
{
    FATAL("UpgradeToTLSSocket() only allowed for TLSSocketProviders!");
}
