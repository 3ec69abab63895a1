/*
 * Builds record events and gives back their share of the gate exactly once, when applied or when
 * destroyed.
 */
#include "inddataevent.h"

#include "inddatagate.h"

IndDataEvent::IndDataEvent(const QByteArray& payload, std::shared_ptr<IndDataGate> gate)
    : QEvent(kIndDataEventType), data(payload), gate(std::move(gate)) {}

IndDataEvent::~IndDataEvent() { leaveGate(); }

void IndDataEvent::leaveGate() {
    // A second call, or the destructor after leaveGate, finds no gate and does nothing.
    if (!gate) return;
    gate->leave(data.size());
    gate.reset();
}
