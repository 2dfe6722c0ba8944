#pragma once
// The program's maker of PBX signalling links (MessagesPbxSignaling), handed
// to the service and by it to every instance.

#include "messages/pbx_signaling_provider.h"

class MessagesPbxProvider : public IPbxSignalingProvider {
public:
    void CreatePbxSignaling(Messages* instance, AppUpdatesSession* session) override;
};
