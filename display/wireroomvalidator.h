#pragma once

#include <QValidator>
#include <nlohmann/json.hpp>
#include <string>

// Accepts a text only while the message that will carry it still fits in one
// pipe message: `message` with the text put under `key`, serialised as the
// channel writes it (its NUL included), may not exceed the channel's limit.
// A longer message would never be sent, so the text is refused as it is
// typed or pasted: a multi-byte character counts with its bytes and a
// character that JSON escapes with its escape.
class WireRoomValidator : public QValidator {
    Q_OBJECT

public:
    WireRoomValidator(nlohmann::json message, std::string key, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

    // Whether the message with `text` under the key fits.
    bool fits(const QString& text) const;

private:
    nlohmann::json message;
    std::string key;
};
