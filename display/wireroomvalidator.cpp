/*
 * Builds the whole message again for each candidate text and measures its serialised bytes against
 * the channel's limit; the answer is Acceptable or Invalid, never Intermediate.
 */
#include "wireroomvalidator.h"

#include <utility>

#include "IpcChannelJson.h"

WireRoomValidator::WireRoomValidator(nlohmann::json message, std::string key, QObject* parent)
    : QValidator(parent), message(std::move(message)), key(std::move(key)) {}

QValidator::State WireRoomValidator::validate(QString& input, int&) const {
    return fits(input) ? Acceptable : Invalid;
}

bool WireRoomValidator::fits(const QString& text) const {
    nlohmann::json filled = message;
    filled[key] = text.toStdString();
    std::string bytes;
    return IpcChannelJson::toWire(filled, bytes) && bytes.size() <= IpcChannelJson::kMaxMessageBytes;
}
