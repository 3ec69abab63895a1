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
// gate's bound until it is applied, or the event is dropped.
class IndDataEvent : public QEvent {
public:
    explicit IndDataEvent(const QByteArray& payload, std::shared_ptr<IndDataGate> gate = nullptr);
    ~IndDataEvent() override;

    const QByteArray& payload() const { return data; }
    // The payload is being applied: it no longer counts against the gate.
    // Called by the window before it reads the payload, so that the gate's
    // lock also orders the poster's writes before the reads.
    void leaveGate();

private:
    QByteArray data;
    std::shared_ptr<IndDataGate> gate;
};
