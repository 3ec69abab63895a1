/*
 * Reads typed fields out of the JSON messages and routes each one by its "message_type" to the
 * password title cell, the progress window's post calls or the unlock flag. The field readers
 * throw std::runtime_error through fieldError on a wrong type, and at() throws the library's own
 * error for a missing key, so a handler stops before it changes anything. TitleCell locks its
 * mutex around both set and copy, so a write from the reader thread and a read from another thread
 * never overlap.
 */
#include "messagehandlers.h"

#include <glog/logging.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "LogText.h"
#include "richindicatordlg.h"

using nlohmann::json;

namespace {

// Held as 64-bit values so that the 64-bit field values compare against them without narrowing.
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// The error texts name the field, never its value: messages carry passwords.
[[noreturn]] void fieldError(const char* key, const char* what) {
    throw std::runtime_error(std::string("field \"") + key + "\" " + what);
}

// get_ref throws if the type is not a string; the reference points into `message` and lives only
// as long as it does.
const std::string& messageType(const json& message) {
    return message.at("message_type").get_ref<const std::string&>();
}

}  // namespace

int32_t messageInt(const json& message, const char* key) {
    const json& value = message.at(key);
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer: {
        const int64_t number = value.get<int64_t>();
        if (number < kIntMin || number > kIntMax) fieldError(key, "is outside the 32-bit range");
        return static_cast<int32_t>(number);
    }
    // An unsigned number cannot be below the minimum, so only the top is checked: 3000000000
    // exceeds 2147483647 and is an error.
    case json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(kIntMax)) fieldError(key, "is outside the 32-bit range");
        return static_cast<int32_t>(number);
    }
    case json::value_t::number_float: {
        // Truncated before the check, so 2147483647.9 becomes 2147483647 and is accepted, and -0.5
        // becomes 0.
        const double number = std::trunc(value.get<double>());
        // Also false for NaN.
        if (!(number >= static_cast<double>(kIntMin) && number <= static_cast<double>(kIntMax))) {
            fieldError(key, "is outside the 32-bit range");
        }
        return static_cast<int32_t>(number);
    }
    // Strings, null, arrays and objects; fieldError never returns, so nothing falls out of the
    // switch.
    default:
        fieldError(key, "is not a number");
    }
}

QString messageString(const json& message, const char* key) {
    const json& value = message.at(key);
    if (!value.is_string()) fieldError(key, "is not a string");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

void TitleCell::set(const QString& newText) {
    std::lock_guard<std::mutex> lock(mutex);
    text = newText;
}

QString TitleCell::copy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
}

void cryptDlgHandler(TitleCell& title, const json* request, json* /*response*/) {
    const std::string& type = messageType(*request);
    LOG(INFO) << "showCryptDlg recv:" << printableForLog(type);
    // Any other type is logged and ignored.
    if (type == "title") title.set(messageString(*request, "text"));
}

void indicatorHandler(RichIndicatorDlg& window, const json* request, json* /*response*/) {
    const std::string& type = messageType(*request);
    LOG(INFO) << "RichIndicator recv:" << printableForLog(type);
    // Every field is read before anything is posted.
    if (type == "icon") {
        window.postIcon(messageString(*request, "text"));
    } else if (type == "text") {
        window.postText(messageString(*request, "text"));
    } else if (type == "ind") {
        const QString text = messageString(*request, "string");
        const int32_t pos = messageInt(*request, "pos");
        const int32_t total = messageInt(*request, "total_len");
        window.postInd(text, pos, total);
    } else if (type == "indid") {
        const int32_t id = messageInt(*request, "string_id");
        const int32_t pos = messageInt(*request, "pos");
        const int32_t total = messageInt(*request, "total_len");
        window.postIndId(id, pos, total);
    } else if (type == "msg") {
        window.postMsg(messageString(*request, "text"));
    } else if (type == "string") {
        // The "string" message carries an integer index in "intvalue", not text.
        window.postString(messageInt(*request, "intvalue"));
    }
}

void unlockHandler(std::atomic<bool>& acknowledged, const json* request, json* /*response*/) {
    // Nothing here ever sets the flag back to false.
    if (messageType(*request) != "ack") return;
    LOG(INFO) << "showUnlockDialog ack............";
    acknowledged.store(true);
}
