/*
 * Checks that WireRoomValidator accepts a field's text only while the JSON message carrying it
 * still fits in one pipe message. It does so for two envelopes: set_passwd, with the text in
 * "text", and info, with it in "text1". Each row sits at the room or one step past it, counting
 * UTF-8 bytes and JSON escapes. The room comes from hand-written envelopes, and both fits() and
 * validate() are checked.
 */
#include <QtTest>

#include "DialogTestSupport.h"
#include "QtTestMain.h"
#include "wireroomvalidator.h"

using nlohmann::json;
using voskmere::test::fourByteFill;
using voskmere::test::kFourByteChar;
using voskmere::test::padded;

namespace {

// One pipe message holds 10239 bytes, its NUL included. The envelopes are
// written out by hand, as the bytes on the wire, so that the room is not
// computed the way the validator computes it.
constexpr int kMessageBytes = 10239;
const char kClientId[] = R"(\\.\pipe\0f8fad5b-d9cb-469f-a165-70867728950e_remote)";

// Room left for the escaped text is the message size less the envelope and one byte for the NUL;
// with a 120-byte envelope, 10239 - 120 - 1 = 10118.
int roomIn(const QByteArray& envelope) {
    return kMessageBytes - envelope.size() - 1;
}

// {"client_id":"\\\\.\\pipe\\…","message_type":"set_passwd","text":""}
QByteArray passwordEnvelope() {
    // Each backslash of the pipe name is doubled, as JSON writes it on the wire; the empty "text"
    // value marks where the field's text will go.
    return QByteArray(R"({"client_id":")") + QByteArray(kClientId).replace("\\", "\\\\") +
           R"(","message_type":"set_passwd","text":""})";
}

QByteArray unlockEnvelope() {
    return QByteArray(R"({"client_id":")") + QByteArray(kClientId).replace("\\", "\\\\") +
           R"(","message_type":"info","text":"passphrase","text1":""})";
}

}  // namespace

class WireRoomValidatorTest : public QObject {
    Q_OBJECT

private slots:
    void textFitsOnlyWhileTheMessageFits_data();
    void textFitsOnlyWhileTheMessageFits();
};

void WireRoomValidatorTest::textFitsOnlyWhileTheMessageFits_data() {
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");

    for (const bool unlock : {false, true}) {
        const int room = roomIn(unlock ? unlockEnvelope() : passwordEnvelope());
        const char* road = unlock ? "info" : "set_passwd";
        // newRow returns a reference; the lambda hands back its address, so each row line can
        // stream into *row under a name prefixed with the message type.
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QString("%1: %2").arg(road, name))); };
        *row("empty") << unlock << QString() << true;
        *row("1-byte at the limit") << unlock << padded(room) << true;
        *row("1-byte one past") << unlock << padded(room + 1) << false;
        *row("4-byte at the limit") << unlock << fourByteFill(room) << true;
        // Three bytes left: a four-byte character does not fit.
        *row("4-byte one past") << unlock << padded(room - 3, kFourByteChar) << false;
        *row("4-byte ends exactly at the limit") << unlock << padded(room - 4, kFourByteChar) << true;
        // Each of these is written with its JSON escape.
        *row("quote counts two") << unlock << padded(room - 2, "\"") << true;
        *row("quote one past") << unlock << padded(room - 1, "\"") << false;
        *row("backslash one past") << unlock << padded(room - 1, "\\") << false;
        *row("newline one past") << unlock << padded(room - 1, "\n") << false;
        *row("control character counts six") << unlock << padded(room - 6, QString(QChar(1))) << true;
        *row("control character one past") << unlock << padded(room - 5, QString(QChar(1))) << false;
        *row("2-byte one past") << unlock << padded(room - 1, QString::fromUtf8("\xC3\xA9")) << false;
    }
}

void WireRoomValidatorTest::textFitsOnlyWhileTheMessageFits() {
    QFETCH(bool, unlock);
    QFETCH(QString, text);
    QFETCH(bool, fits);

    const json message = unlock ? json{{"client_id", kClientId}, {"message_type", "info"}, {"text", "passphrase"}}
                                : json{{"client_id", kClientId}, {"message_type", "set_passwd"}};
    // The validator gets the message without the field, plus the name of the field the text goes
    // into; "text1" here matches the info envelope written by hand above.
    const WireRoomValidator validator(message, unlock ? "text1" : "text");
    QCOMPARE(validator.fits(text), fits);
    // validate takes the cursor position by reference; it starts at the text's end, as after
    // typing.
    int position = text.size();
    // Text that does not fit must be Invalid rather than Intermediate, so the line edit refuses
    // the keystroke outright.
    QCOMPARE(validator.validate(text, position), fits ? QValidator::Acceptable : QValidator::Invalid);
}

VOSKMERE_QTEST_MAIN(WireRoomValidatorTest)
#include "WireRoomValidatorTest.moc"
