#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

class RichIndicatorDlg;

// The message handlers of the command routines. Each runs on the pipe
// reader thread that received the message, called by the UI manager's
// dispatcher under its handler lock, and never touches a widget.
//
// A field that is missing, or of a JSON type that its kind does not allow,
// raises an error before the handler changes anything; the channel logs the
// error and drops the message.

// An integer field: a JSON number with any fraction dropped, or true/false
// as 1/0. A number outside the 32-bit range is an error like a string in
// its place: read as anything else it would wrap around (a total of 3e9
// would read as a negative number and finish the progress at once).
int32_t messageInt(const nlohmann::json& message, const char* key);
// A string field, decoded from UTF-8.
QString messageString(const nlohmann::json& message, const char* key);

// The title that the password flow's handler stores for the progress window
// that follows the password dialog.
class TitleCell {
public:
    void set(const QString& text);
    QString copy() const;

private:
    mutable std::mutex mutex;
    QString text;
};

// Password dialog: "title" stores its text.
void cryptDlgHandler(TitleCell& title, const nlohmann::json* request, nlohmann::json* response);
// Progress window: the six progress messages, posted to the window.
void indicatorHandler(RichIndicatorDlg& window, const nlohmann::json* request, nlohmann::json* response);
// Unlock wait: "ack" sets the flag that the GUI thread polls.
void unlockHandler(std::atomic<bool>& acknowledged, const nlohmann::json* request, nlohmann::json* response);
