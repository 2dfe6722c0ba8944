#pragma once
// The process's one service object: it holds the providers that main created
// and makes a Messages instance whenever the app manager (or, stand-alone,
// main) starts one.

#include "service/app_service.h"

class IDatabaseProvider;
class IDbFilesProvider;
class IDns;
class IPbxSignalingProvider;
class IIoMux;
class ISocketProvider;
class IWebserverPluginProvider;

class MessagesService : public AppService {
public:
    // The providers outlive the service and its instances; `pbxSignaling`
    // (may be null) goes to every instance.
    MessagesService(IIoMux* iomux, ISocketProvider* localSocketProvider, ISocketProvider* tcpSocketProvider,
                    ISocketProvider* tlsSocketProvider, IWebserverPluginProvider* webserverPluginProvider,
                    IDatabaseProvider* databaseProvider, IDbFilesProvider* dbFilesProvider, AppServiceArgs* args,
                    IPbxSignalingProvider* pbxSignaling = nullptr);

    AppInstance* CreateInstance(AppInstanceArgs* args) override;
    // The app announces no further apps of its own.
    void AppServiceApps(istd::list<AppServiceApp>* list) override;
    // The manager-side plug-in of the app, whose files are embedded.
    void AppInstancePlugins(istd::list<AppInstancePlugin>* list) override;
    // The process's resolver, handed to every instance made after the call
    // (attachments fetched by URL); it outlives the service.
    void SetResolver(IDns* resolver) { dns = resolver; }

private:
    IIoMux* const iomux;
    ISocketProvider* const localSocketProvider;
    ISocketProvider* const tcpSocketProvider;
    ISocketProvider* const tlsSocketProvider;
    IWebserverPluginProvider* const webserverPluginProvider;
    IDatabaseProvider* const databaseProvider;
    IDbFilesProvider* const dbFilesProvider;
    IDns* dns = nullptr;
    IPbxSignalingProvider* const pbxSignaling;
};
