#pragma once

#include <QByteArray>
#include <QDataStream>

// Packs one indicator record (key, then its values) with the data stream's
// default settings, the format that the progress window reads back.
class IndDataWriter {
public:
    IndDataWriter();
    IndDataWriter(const IndDataWriter&) = delete;
    IndDataWriter& operator=(const IndDataWriter&) = delete;

    template <typename T>
    IndDataWriter& operator<<(const T& value) {
        out << value;
        return *this;
    }

    const QByteArray& bytes() const { return data; }

private:
    // Declared before the stream, which writes into it from construction on.
    QByteArray data;
    QDataStream out;
};
