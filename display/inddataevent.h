#pragma once

#include <QByteArray>
#include <QEvent>
#include <memory>

class IndDataGate;

// Event type of the progress window's posted records: the first user event
// type plus 200.
constexpr QEvent::Type kIndDataEventType = static_cast<QEvent::Type>(QEvent::User + 200);

// Carries one payload of indicator records from the thread that posts it to
// the progress window, which applies it on the GUI thread. Once posted, the
// toolkit's event queue owns it. With a gate, the payload counts against the
// gate's bound until the event is gone, delivered or dropped.
class IndDataEvent : public QEvent {
public:
    explicit IndDataEvent(const QByteArray& payload, std::shared_ptr<IndDataGate> gate = nullptr);
    ~IndDataEvent() override;

    const QByteArray& payload() const { return data; }

private:
    QByteArray data;
    std::shared_ptr<IndDataGate> gate;
};
