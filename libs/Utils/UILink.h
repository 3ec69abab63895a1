#pragma once

#include <cstdint>
#include <string>

#include "IPCLink.h"

// The link of the user-interface protocol; its channel is named "uimanager".
class UILink : public IPCLink {
public:
    UILink(std::string localPipe, int32_t serverMode, std::string remotePipe, int32_t clientMode);
    ~UILink() override;
};
