// The measure a document passes before libplist parses it: its encoding recognised, its size,
// nesting and expanded tree bounded, and no text holding a NUL. libplist recurses once per level,
// builds an object once per reference to it and asserts on a key holding a NUL.
#include "PropertyListBounds.h"

#include "PropertyList.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::plist::bounds {
namespace {

// One of the two encodings, as far as the first bytes and the document element tell.
bool looksLikePlist(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist00"))
        return true;
    // libplist's XML parser accepts some text that is no property list at all; require the
    // document element. XML cannot carry a NUL anywhere; libplist keeps one inside a string or
    // key and then fails its own assertions on it.
    return bytes.contains("<plist") && !bytes.contains('\0');
}

// The nesting depth of an XML document's elements, measured without recursion; -1 when a
// comment, section or tag never ends. Markup declarations, comments, CDATA sections and
// processing instructions nest nothing.
int xmlElementDepth(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    const auto skipPast = [&](const char* from, const char* token) -> const char* {
        const qsizetype at = QByteArrayView(from, end - from).indexOf(QByteArrayView(token));
        return at < 0 ? nullptr : from + at + qstrlen(token);
    };
    int depth = 0, deepest = 0;
    while (p < end) {
        const char* open = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
        if (!open)
            break;
        const QByteArrayView rest(open, end - open);
        if (rest.startsWith("<!--")) {
            p = skipPast(open + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            p = skipPast(open + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            p = skipPast(open + 2, "?>");
        } else if (rest.startsWith("<!")) {
            // A document type declaration, with an internal subset in brackets at most.
            const char* q = open + 2;
            int brackets = 0;
            for (; q < end; ++q) {
                if (*q == '[')
                    ++brackets;
                else if (*q == ']')
                    --brackets;
                else if (*q == '>' && brackets <= 0)
                    break;
            }
            p = q < end ? q + 1 : nullptr;
        } else {
            // A start or end tag; quoted attribute values may hold '>'.
            const char* q = open + 1;
            char quote = 0;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                return -1;
            if (open[1] == '/')
                --depth;
            else if (q[-1] != '/')
                deepest = std::max(deepest, ++depth);
            p = q + 1;
        }
        if (!p)
            return -1;
    }
    return deepest;
}

quint64 bigEndian(const uchar* p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Whether a binary string object's text (count bytes, or count big-endian UTF-16 units when wide)
// holds U+0000. Text with a NUL is refused in both encodings, as XML 1.0 cannot carry it at all:
// libplist keeps the NUL inside the string, asserts when a dictionary key holds one, and the XML
// writer could not write such a key or string back as it was read.
bool holdsNul(const uchar* text, quint64 count, bool wide)
{
    if (!wide)
        return memchr(text, 0, size_t(count)) != nullptr;
    for (quint64 i = 0; i < count; ++i)
        if (text[2 * i] == 0 && text[2 * i + 1] == 0)
            return true;
    return false;
}

// Walks a binary property list's object graph without recursion and measures the tree libplist
// would build from it: an object referred to twice is built twice, so a small file can stand for
// a huge tree. False when the graph is malformed, has a cycle, a string holding a NUL, or the tree
// is too deep or big.
bool binaryWithinBounds(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    constexpr quint64 kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer + 1)
        return false;
    const uchar* trailer = data + size - kTrailer;
    const int offsetSize = trailer[6];
    const int referenceSize = trailer[7];
    const quint64 objectCount = bigEndian(trailer + 8, 8);
    const quint64 topObject = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objectCount == 0 ||
        objectCount > kMaxTreeNodes || topObject >= objectCount || tableOffset < kHeader ||
        tableOffset >= size - kTrailer || objectCount > (size - kTrailer - tableOffset) / quint64(offsetSize))
        return false;

    struct Object {
        quint64 firstReference = 0; // position of the first child reference
        quint64 children = 0;
        quint64 payload = 0; // bytes of text or data
    };
    // Reads the object header at index; false when it does not fit the file.
    const auto parse = [&](quint64 index, Object& object) {
        const quint64 offset = bigEndian(data + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < kHeader || offset >= tableOffset)
            return false;
        const uchar marker = data[offset];
        const int type = marker >> 4;
        quint64 count = marker & 0x0f;
        quint64 position = offset + 1;
        const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type == 0xA ||
                             type == 0xB || type == 0xC || type == 0xD;
        if (counted && count == 0x0f) {
            if (position >= tableOffset || (data[position] >> 4) != 0x1)
                return false;
            const int countSize = 1 << (data[position] & 0x0f);
            if (countSize > 8 || position + 1 + quint64(countSize) > tableOffset)
                return false;
            count = bigEndian(data + position + 1, countSize);
            position += 1 + quint64(countSize);
        }
        // No count can be larger than the file; a larger one would wrap when doubled below.
        if (counted && count > tableOffset)
            return false;
        object = {};
        switch (type) {
        case 0x4:
        case 0x5:
        case 0x7:
            object.payload = count;
            break;
        case 0x6:
            object.payload = count * 2;
            break;
        case 0xA:
        case 0xB:
        case 0xC:
            object.children = count;
            break;
        case 0xD:
            object.children = count * 2;
            break;
        default:
            break;
        }
        if (object.payload > tableOffset || object.children > tableOffset ||
            position + object.payload > tableOffset ||
            position + object.children * quint64(referenceSize) > tableOffset)
            return false;
        if ((type == 0x5 || type == 0x6 || type == 0x7) && holdsNul(data + position, count, type == 0x6))
            return false;
        object.firstReference = position;
        return true;
    };

    enum : quint8 { Unseen, Open, Done };
    std::vector<quint8> state(objectCount, Unseen);
    // Measured size of the tree below each finished object, saturating past the bounds.
    std::vector<quint32> nodes(objectCount, 0);
    std::vector<quint32> payload(objectCount, 0);
    std::vector<quint16> height(objectCount, 0); // levels below the object
    struct Frame {
        quint64 index;
        Object object;
        quint64 next = 0; // next child to visit
        quint64 nodes = 1;
        quint64 payload = 0;
        quint64 height = 0;
    };
    std::vector<Frame> stack;
    Frame root{topObject, {}};
    if (!parse(topObject, root.object))
        return false;
    root.payload = root.object.payload;
    state[topObject] = Open;
    stack.push_back(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.object.children) {
            if (frame.nodes > kMaxTreeNodes || frame.payload > kMaxTreePayload)
                return false;
            state[frame.index] = Done;
            nodes[frame.index] = quint32(frame.nodes);
            payload[frame.index] = quint32(frame.payload);
            height[frame.index] = quint16(frame.height);
            const Frame finished = frame;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().nodes += finished.nodes;
                stack.back().payload += finished.payload;
                stack.back().height = std::max(stack.back().height, finished.height + 1);
            }
            continue;
        }
        const quint64 child = bigEndian(
            data + frame.object.firstReference + frame.next * quint64(referenceSize), referenceSize);
        ++frame.next;
        if (child >= objectCount || state[child] == Open)
            return false;
        if (state[child] == Done) {
            // Built again here, at this depth.
            frame.nodes += nodes[child];
            frame.payload += payload[child];
            frame.height = std::max(frame.height, quint64(height[child]) + 1);
            if (frame.nodes > kMaxTreeNodes || frame.payload > kMaxTreePayload ||
                stack.size() + height[child] > size_t(kMaxNestingDepth))
                return false;
            continue;
        }
        // A new object one level deeper: the root is depth 0, a container's children one more.
        if (stack.size() > size_t(kMaxNestingDepth))
            return false;
        Frame next{child, {}};
        if (!parse(child, next.object))
            return false;
        next.payload = next.object.payload;
        state[child] = Open;
        stack.push_back(next);
    }
    return true;
}

// Bounded in size, depth and expanded tree.
bool withinBounds(const QByteArray& bytes)
{
    if (bytes.size() > kMaxFileBytes)
        return false;
    if (bytes.startsWith("bplist00"))
        return binaryWithinBounds(bytes);
    // The <plist> element holds the root value: one element more than the value's nesting.
    const int depth = xmlElementDepth(bytes);
    return depth >= 0 && depth <= kMaxNestingDepth + 2;
}

} // namespace

bool mayParse(const QByteArray& bytes)
{
    return looksLikePlist(bytes) && withinBounds(bytes);
}

} // namespace orvane::plist::bounds
