#include "inddataevent.h"

#include "inddatagate.h"

IndDataEvent::IndDataEvent(const QByteArray& payload, std::shared_ptr<IndDataGate> gate)
    : QEvent(kIndDataEventType), data(payload), gate(std::move(gate)) {}

IndDataEvent::~IndDataEvent() {
    if (gate) gate->leave(data.size());
}
