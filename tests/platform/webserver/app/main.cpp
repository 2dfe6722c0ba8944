// webserver-test-app: the test app as a program of its own, for the
// benchmarks and for trying platform-webserver by hand.
//   webserver-test-app [PLUGIN-SOCKET [WEB-PATH]]

#include "runtime/debug.h"
#include "runtime/iomux.h"
#include "net/socket.h"
#include "test_app.h"

int main(int argc, char** argv)
{
    char const* socketPath = argc > 1 ? argv[1] : "/var/run/webserver/webserver";
    char const* webPath = argc > 2 ? argv[2] : "/test";
    IIoMux* iomux = IIoMux::Create(true, 0);
    ISocketProvider* local = CreateLocalSocketProvider();
    TestApp* app = new TestApp(iomux, local, socketPath, webPath);
    iomux->Run();
    delete app;
    delete local;
    delete iomux;
    delete debug;
    return 0;
}
