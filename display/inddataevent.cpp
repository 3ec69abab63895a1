#include "inddataevent.h"

IndDataEvent::IndDataEvent(const QByteArray& payload) : QEvent(kIndDataEventType), data(payload) {}

IndDataEvent::~IndDataEvent() = default;
