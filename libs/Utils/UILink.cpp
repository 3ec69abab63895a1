/*
 * Passes both pipes and modes on to IPCLink under the channel name "uimanager".
 */
#include "UILink.h"

#include <utility>

UILink::UILink(std::string localPipe, int32_t serverMode, std::string remotePipe, int32_t clientMode)
    : IPCLink("uimanager", std::move(localPipe), serverMode, std::move(remotePipe), clientMode) {}

UILink::~UILink() = default;
