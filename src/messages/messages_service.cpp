/*
 * Keeps the providers it is handed at start. It passes them into every Messages instance it
 * creates, together with the optional PBX signalling provider and the resolver that SetResolver
 * stored. It announces no apps of its own and one manager plug-in.
 */
#include "messages/messages_service.h"

#include "messages/messages.h"

MessagesService::MessagesService(IIoMux* iomux, ISocketProvider* localSocketProvider,
                                 ISocketProvider* tcpSocketProvider, ISocketProvider* tlsSocketProvider,
                                 IWebserverPluginProvider* webserverPluginProvider,
                                 IDatabaseProvider* databaseProvider, IDbFilesProvider* dbFilesProvider,
                                 AppServiceArgs* args, IPbxSignalingProvider* pbxSignaling)
    : AppService(iomux, localSocketProvider, args),
      iomux(iomux),
      localSocketProvider(localSocketProvider),
      tcpSocketProvider(tcpSocketProvider),
      tlsSocketProvider(tlsSocketProvider),
      webserverPluginProvider(webserverPluginProvider),
      databaseProvider(databaseProvider),
      dbFilesProvider(dbFilesProvider),
      pbxSignaling(pbxSignaling)
{
}

AppInstance* MessagesService::CreateInstance(AppInstanceArgs* args)
{
    auto instance = new Messages(iomux, webserverPluginProvider, localSocketProvider, tcpSocketProvider,
                                 tlsSocketProvider, databaseProvider, dbFilesProvider, this, args, pbxSignaling);
    // `dns` is read at creation, so it is still null here for an instance made before SetResolver
    // ran.
    instance->SetResolver(dns);
    return instance;
}

void MessagesService::AppServiceApps(istd::list<AppServiceApp>*) {}

void MessagesService::AppInstancePlugins(istd::list<AppInstancePlugin>* list)
{
    // The plug-in's name, icon file and text resource, with false and null for the last two
    // arguments.
    list->append(new AppInstancePlugin("quenlix.ManagerMessages", "quenlix-messages.png",
                                       "quenlix.ManagerMessagesTexts", false, nullptr));
}
