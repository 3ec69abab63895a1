#include "UIProctol.h"

#include <utility>

UIProctol::UIProctol() = default;

UIProctol::~UIProctol() = default;

bool UIProctol::handle(const nlohmann::json* request, nlohmann::json* response) {
    std::shared_ptr<const MessageHandler> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = handler;
    }
    if (current) (*current)(request, response);
    return true;
}

void UIProctol::setHandler(MessageHandler newHandler) {
    auto shared = newHandler ? std::make_shared<const MessageHandler>(std::move(newHandler)) : nullptr;
    std::shared_ptr<const MessageHandler> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        replaced = std::exchange(handler, std::move(shared));
    }
    // `replaced` goes here, outside the lock: releasing it may release what
    // the old handler captured.
}
