/*
 * Converts between Windows-1250 bytes and QString by table lookup, one byte to one UTF-16 unit.
 * The first call to any of the three functions builds both tables; later calls only read them. The
 * check and the encoder agree on what can be held because both take a 0 in the reverse table as
 * refusal.
 */
#include "Cp1250.h"

#include <QStringDecoder>

#include <array>
#include <stdexcept>

namespace kartoteka {
namespace {

struct Tables {
    std::array<char16_t, 256> toUnicode{};
    // Reverse of toUnicode for the Basic Multilingual Plane; 0 means "cannot
    // be held" (byte 0 is never a valid result, see firstUnencodableCp1250).
    std::array<unsigned char, 0x10000> fromUnicode{};

    Tables() {
        for (int b = 0; b < 256; ++b) {
            // A fresh stateless decoder for every byte: nothing carries over.
            QStringDecoder decoder("windows-1250", QStringConverter::Flag::Stateless);
            const char byte = static_cast<char>(b);
            const QString s = decoder(QByteArrayView(&byte, 1));
            char16_t u = 0xFFFD;
            if (!decoder.hasError() && s.size() == 1) {
                u = s.at(0).unicode();
            }
            toUnicode[static_cast<std::size_t>(b)] = u;
            // Byte 0x8A decodes to U+0160, so fromUnicode[0x0160] becomes 0x8A. Should two bytes
            // give the same character, the lower one stays.
            if (b != 0 && u != 0xFFFD && fromUnicode[u] == 0) {
                fromUnicode[u] = static_cast<unsigned char>(b);
            }
        }
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

} // namespace

QString decodeCp1250(std::string_view bytes) {
    const Tables &t = tables();
    // Left unfilled because the loop writes every unit; the cast there keeps bytes from 0x80 up
    // from becoming negative indexes.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char c : bytes) {
        *dst++ = QChar(t.toUnicode[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::optional<QString> firstUnencodableCp1250(const QString &text) {
    const Tables &t = tables();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone surrogate falls through to the table, where its entry is 0, and is returned by
        // itself.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            return text.mid(i, 2);
        }
        if (t.fromUnicode[c.unicode()] == 0) {
            return QString(c);
        }
    }
    return std::nullopt;
}

std::string encodeCp1250(const QString &text) {
    const Tables &t = tables();
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        const unsigned char b = t.fromUnicode[c.unicode()];
        // Throwing here discards the bytes gathered so far, so no caller receives a shortened
        // text.
        if (b == 0) {
            throw std::invalid_argument("character not representable in Windows-1250");
        }
        out.push_back(static_cast<char>(b));
    }
    return out;
}

} // namespace kartoteka
