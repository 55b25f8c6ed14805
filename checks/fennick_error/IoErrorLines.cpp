#include "IoErrorLines.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace fennick {
namespace {

// Kernel names as the block layer prints them.
#define DEVICE "([A-Za-z0-9_\\-]+)"
// An NVMe namespace ("nvme0n1", by its path "nvme0c0n1") and the command that failed on it.
#define NVME_COMMAND "\\b(nvme\\d+)(?:c\\d+)?(n\\d+): [^:]*\\(0x[0-9a-fA-F]+\\) @ LBA \\d+, \\d+ blocks, .*"

// Most specific first: the first form that matches a line decides. The formats are the kernel's
// own (block layer, buffer cache, SCSI sense, XFS, ext4, btrfs, NVMe); the last two are the
// general shapes other drivers print. The patterns are matched on bytes: a byte that is not UTF-8
// elsewhere in the line (a file name, a model string) changes nothing.
constexpr IoErrorForm kForms[] = {
    {"block layer I/O error", "I/O error, dev ", "\\bI/O error, dev " DEVICE},
    {"block layer medium error", "critical medium error, dev ", "critical medium error, dev " DEVICE},
    {"block layer target error", "critical target error, dev ", "critical target error, dev " DEVICE},
    {"block layer space allocation error", "critical space allocation error, dev ",
     "critical space allocation error, dev " DEVICE},
    {"buffer cache I/O error", "Buffer I/O error on dev", "Buffer I/O error on dev(?:ice)? " DEVICE},
    {"SCSI medium error", "Sense Key : Medium Error",
     "\\[" DEVICE "\\] (?:tag#\\d+ )?Sense Key : Medium Error"},
    {"SCSI hardware error", "Sense Key : Hardware Error",
     "\\[" DEVICE "\\] (?:tag#\\d+ )?Sense Key : Hardware Error"},
    {"XFS metadata I/O error", "metadata I/O error", "XFS \\(" DEVICE "\\): metadata I/O error"},
    {"XFS log I/O error", "log I/O error", "XFS \\(" DEVICE "\\): log I/O error"},
    {"ext4 I/O failure", "IO failure", "EXT4-fs error \\(device " DEVICE "\\) in [^ ]+: IO failure"},
    {"ext4 unreadable inode table", "unable to read itable block",
     "EXT4-fs error \\(device " DEVICE "\\): .*unable to read itable block"},
    {"ext4 unreadable bitmap", "Cannot read ",
     "EXT4-fs error \\(device " DEVICE "\\): .*Cannot read (?:block|inode) bitmap"},
    {"ext4 unreadable directory", "reading directory lblock",
     "EXT4-fs error \\(device " DEVICE "\\): .*reading directory lblock"},
    {"ext4 superblock write error", "I/O error while writing superblock",
     "EXT4-fs \\(" DEVICE "\\): I/O error while writing superblock"},
    // The same counters are printed at mount as "BTRFS info": only the error form counts.
    {"btrfs device error", "errs: wr ", "BTRFS error \\(device [^)]*\\): bdev /dev/" DEVICE " errs: wr "},
    // A command the drive completed with an error status: "<disk>: <command>(<opcode>) @ LBA <n>, <n>
    // blocks, <status name> (sct <type> / sc <code>) [MORE ][DNR]". Kernels built without the status
    // names print "I/O Error" for every status, so the codes decide. Only faults of the medium and of
    // the data transfer count: a drive refusing a command it does not support ("Invalid Command
    // Opcode", "Invalid Field in Command") or an access it does not allow says nothing about its disk.
    {"NVMe data transfer error", "(sct 0x0 / sc 0x4)", NVME_COMMAND "\\(sct 0x0 / sc 0x4\\)"},
    {"NVMe write fault", "(sct 0x2 / sc 0x80)", NVME_COMMAND "\\(sct 0x2 / sc 0x80\\)"},
    {"NVMe unrecovered read error", "(sct 0x2 / sc 0x81)", NVME_COMMAND "\\(sct 0x2 / sc 0x81\\)"},
    {"NVMe end-to-end guard check error", "(sct 0x2 / sc 0x82)", NVME_COMMAND "\\(sct 0x2 / sc 0x82\\)"},
    {"NVMe end-to-end application tag check error", "(sct 0x2 / sc 0x83)",
     NVME_COMMAND "\\(sct 0x2 / sc 0x83\\)"},
    {"NVMe end-to-end reference tag check error", "(sct 0x2 / sc 0x84)",
     NVME_COMMAND "\\(sct 0x2 / sc 0x84\\)"},
    {"I/O error naming its device in brackets", "I/O error", "\\(device " DEVICE "\\)"},
    {"device: I/O error", "I/O error", "\\b" DEVICE ": I/O error"},
};
#undef NVME_COMMAND
#undef DEVICE

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Whether pattern holds text at offset, the pattern's escapes read as the characters they escape;
// any offset when anywhere.
constexpr bool holdsLiterally(std::string_view pattern, std::string_view text, bool anywhere = true)
{
    for (size_t start = 0; start < pattern.size(); ++start) {
        size_t at = start;
        size_t matched = 0;
        while (matched < text.size() && at < pattern.size()) {
            if (pattern[at] == '\\' && at + 1 < pattern.size())
                ++at;
            if (pattern[at] != text[matched])
                break;
            ++at;
            ++matched;
        }
        if (matched == text.size())
            return true;
        if (!anywhere)
            return false;
    }
    return false;
}

// Whether every match of a form starts where its trigger does: the search can start there.
constexpr bool startsWithTrigger(const IoErrorForm& form)
{
    std::string_view pattern(form.pattern);
    if (pattern.starts_with("\\b"))
        pattern.remove_prefix(2);
    return holdsLiterally(pattern, form.trigger, false);
}

struct CompiledForm {
    std::unique_ptr<pcre2_code, CodeFree> code;
    bool jit = false; // compiled to the machine's code
    bool startsWithTrigger = false;
};

// The patterns compiled once, for the machine's code where the library can (a form's match on a
// failing disk's log runs millions of times).
const std::vector<CompiledForm>& compiledForms()
{
    static const auto compiled = [] {
        std::vector<CompiledForm> forms;
        for (const IoErrorForm& form : kForms) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            CompiledForm& made = forms.emplace_back();
            made.code.reset(
                pcre2_compile(PCRE2_SPTR(form.pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr));
            Q_ASSERT(made.code);
            made.jit = pcre2_jit_compile(made.code.get(), PCRE2_JIT_COMPLETE) == 0;
            made.startsWithTrigger = startsWithTrigger(form);
        }
        return forms;
    }();
    return compiled;
}

// Kernel disk names are at most 31 bytes; a longer "device" names no disk.
constexpr qsizetype kDeviceCapacity = 64;

struct FormMatch {
    qsizetype form = -1;
    char device[kDeviceCapacity];
    qsizetype deviceSize = 0;
    QByteArrayView deviceName() const { return {device, deviceSize}; }
};

// The first form message has, and the device it names.
bool matchForm(QByteArrayView message, FormMatch& match)
{
    if (message.size() < 10)
        return false;
    static thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create(8, nullptr));
    const std::vector<CompiledForm>& forms = compiledForms();
    const std::string_view text(message.data(), size_t(message.size()));
    for (size_t i = 0; i < std::size(kForms); ++i) {
        const size_t trigger = text.find(kForms[i].trigger);
        if (trigger == std::string_view::npos)
            continue;
        const CompiledForm& form = forms[i];
        const PCRE2_SIZE start = form.startsWithTrigger ? trigger : 0;
        const auto subject = PCRE2_SPTR(text.data());
        const int groups =
            form.jit ? pcre2_jit_match(form.code.get(), subject, text.size(), start, 0, data.get(), nullptr)
                     : pcre2_match(form.code.get(), subject, text.size(), start, 0, data.get(), nullptr);
        if (groups <= 0)
            continue;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        match.deviceSize = 0;
        for (int group = 1; group < groups; ++group) {
            const PCRE2_SIZE begin = ovector[2 * group];
            if (begin == PCRE2_UNSET)
                continue;
            const qsizetype length = qsizetype(ovector[2 * group + 1] - begin);
            if (match.deviceSize + length > kDeviceCapacity)
                return false;
            memcpy(match.device + match.deviceSize, text.data() + begin, size_t(length));
            match.deviceSize += length;
        }
        match.form = qsizetype(i);
        return true;
    }
    return false;
}

// The strings that decide whether a line can be one of the forms: every form's message holds one
// of them, so no other line needs the form table. Each names the pair of adjacent bytes in it that
// everyday kernel lines rarely hold ("error" and "Error" fill laptop logs: ACPI and PCIe AER
// reports); the scan looks for the pairs and compares the whole string only where one is.
struct DecidingString {
    std::string_view text;
    qsizetype rarePair; // offset of the pair in text
};
constexpr DecidingString kDecidingStrings[] = {
    {"I/O error", 1},               // "/O"
    {"error, dev ", 9},             // "v ": the block layer's critical errors
    {"Sense Key : ", 9},            // " :"
    {"EXT4-fs error (device ", 14}, // "(d"
    {"errs: wr ", 3},               // "s:"
    {"(sct 0x", 1},                 // "sc"
};
constexpr qsizetype kDecidingCount = qsizetype(std::size(kDecidingStrings));

constexpr bool pairsLieInside()
{
    for (const DecidingString& string : kDecidingStrings)
        if (string.rarePair < 0 || string.rarePair + 2 > qsizetype(string.text.size()))
            return false;
    return true;
}
static_assert(pairsLieInside());

// Every form's trigger or pattern holds a deciding string, so the scan passes every line a form
// can match.
constexpr bool everyFormIsDecided()
{
    for (const IoErrorForm& form : kForms) {
        bool decided = false;
        for (const DecidingString& string : kDecidingStrings)
            decided = decided || holdsLiterally(form.trigger, string.text) ||
                      holdsLiterally(form.pattern, string.text);
        if (!decided)
            return false;
    }
    return true;
}
static_assert(everyFormIsDecided());
static_assert(startsWithTrigger(kForms[0]) && !startsWithTrigger(kForms[7]));

// Bytes compared at once: sixteen with SSE2 on x86-64 and NEON on arm64 (the compiler lowers it
// elsewhere), thirty-two where the processor has AVX2.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Bytes32 = unsigned char __attribute__((vector_size(32)));
template <int Width> struct Vector;
template <> struct Vector<16> {
    using Bytes = Bytes16;
};
template <> struct Vector<32> {
    using Bytes = Bytes32;
};

// Whether a deciding string lies in data with its rare pair at pairAt (pairAt + 1 < size).
bool decidingStringAt(const char* data, qsizetype size, qsizetype pairAt)
{
    for (const DecidingString& string : kDecidingStrings) {
        const qsizetype start = pairAt - string.rarePair;
        const qsizetype length = qsizetype(string.text.size());
        const char* pair = string.text.data() + string.rarePair;
        if (data[pairAt] == pair[0] && data[pairAt + 1] == pair[1] && start >= 0 && start + length <= size &&
            memcmp(data + start, string.text.data(), size_t(length)) == 0)
            return true;
    }
    return false;
}

// Byte i of a lane of eight bytes loaded from memory: the lane's bits in memory order.
constexpr int byteShift(int i)
{
    return std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
}
// The first and the last of a lane's bytes that are not 0 (lane != 0).
int firstByte(quint64 lane)
{
    return (std::endian::native == std::endian::little ? std::countr_zero(lane) : std::countl_zero(lane)) / 8;
}
int lastByte(quint64 lane)
{
    return 7 -
           (std::endian::native == std::endian::little ? std::countl_zero(lane) : std::countr_zero(lane)) / 8;
}

// The line breaks among sixteen bytes: each byte of the two lanes 0xff where one is, else 0.
struct BreakLanes {
    quint64 first;
    quint64 second;
};
BreakLanes lineBreaksAt(const char* at)
{
    Bytes16 bytes;
    memcpy(&bytes, at, sizeof(bytes));
    const Bytes16 breaks = Bytes16((bytes == '\n') | (bytes == '\r') | (bytes == 0));
    BreakLanes lanes;
    memcpy(&lanes, &breaks, sizeof(lanes));
    return lanes;
}

// Where the line around at starts and ends, sixteen bytes at a time: a failing disk's lines all
// come here.
qsizetype lineStart(const char* data, qsizetype at)
{
    while (at >= 16) {
        const BreakLanes lanes = lineBreaksAt(data + at - 16);
        if (lanes.second)
            return at - 8 + lastByte(lanes.second) + 1;
        if (lanes.first)
            return at - 16 + lastByte(lanes.first) + 1;
        at -= 16;
    }
    while (at > 0 && !isLineBreak(data[at - 1]))
        --at;
    return at;
}

qsizetype lineEnd(const char* data, qsizetype size, qsizetype at)
{
    while (at + 16 <= size) {
        const BreakLanes lanes = lineBreaksAt(data + at);
        if (lanes.first)
            return at + firstByte(lanes.first);
        if (lanes.second)
            return at + 8 + firstByte(lanes.second);
        at += 16;
    }
    while (at < size && !isLineBreak(data[at]))
        ++at;
    return at;
}

// Reports the line of the first deciding string whose pair is among hits (the block at at, each
// byte 0xff where a pair starts, in lanes of eight); returns where the scan goes on.
template <class Report>
qsizetype reportFirst(const char* data, qsizetype size, qsizetype at, std::span<const quint64> hits,
                      Report& report)
{
    for (size_t lane = 0; lane < hits.size(); ++lane) {
        for (quint64 bits = hits[lane]; bits != 0;) {
            const int byte = firstByte(bits);
            const qsizetype pairAt = at + qsizetype(lane * 8) + byte;
            if (decidingStringAt(data, size, pairAt))
                return report(pairAt);
            bits &= ~(quint64(0xff) << byteShift(byte));
        }
    }
    return at + qsizetype(hits.size() * 8);
}

// Looks for the deciding strings' pairs Width bytes at a time from at, while a whole block and the
// byte after it lie in data; report(pairAt) takes a line and says where to go on. Returns where
// the blocks stopped.
template <int Width, class Report>
[[gnu::always_inline]] inline qsizetype scanBlocks(const char* data, qsizetype size, qsizetype at,
                                                   Report& report)
{
    using Bytes = typename Vector<Width>::Bytes;
    static_assert(sizeof(Bytes) == Width);
    // Held in registers through the loop (sixteen on x86-64: twelve of them for the pairs).
    Bytes first[kDecidingCount];
    Bytes second[kDecidingCount];
    for (qsizetype i = 0; i < kDecidingCount; ++i) {
        const DecidingString& string = kDecidingStrings[i];
        first[i] = Bytes{} + uchar(string.text[size_t(string.rarePair)]);
        second[i] = Bytes{} + uchar(string.text[size_t(string.rarePair + 1)]);
    }
    while (at + Width < size) { // the second load reads one byte further
        Bytes here;
        Bytes next;
        memcpy(&here, data + at, sizeof(Bytes));
        memcpy(&next, data + at + 1, sizeof(Bytes));
        Bytes hits = Bytes((here == first[0]) & (next == second[0]));
#pragma GCC unroll 8
        for (qsizetype i = 1; i < kDecidingCount; ++i)
            hits |= Bytes((here == first[i]) & (next == second[i]));
        quint64 lanes[Width / 8];
        memcpy(lanes, &hits, sizeof(lanes));
        quint64 any = 0;
        for (quint64 lane : lanes)
            any |= lane;
        const qsizetype resume = any ? reportFirst(data, size, at, lanes, report) : at + Width;
        at = resume;
    }
    return at;
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class Report>
__attribute__((target("avx2"))) qsizetype scanBlocksAvx2(const char* data, qsizetype size, qsizetype at,
                                                         Report& report)
{
    return scanBlocks<32>(data, size, at, report);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

std::span<const IoErrorForm> ioErrorForms()
{
    return kForms;
}

std::optional<IoErrorMatch> matchIoError(QByteArrayView message)
{
    FormMatch match;
    if (!matchForm(message, match))
        return std::nullopt;
    return IoErrorMatch{QString::fromLatin1(match.deviceName()),
                        QString::fromLatin1(kForms[match.form].name)};
}

std::optional<QString> ioErrorDevice(QByteArrayView message)
{
    if (const std::optional<IoErrorMatch> match = matchIoError(message))
        return match->device;
    return std::nullopt;
}

void forEachCandidateLine(QByteArrayView buffer, const std::function<void(QByteArrayView)>& found,
                          ScanWidth width)
{
    const char* data = buffer.data();
    const qsizetype size = buffer.size();
    // Reports the line around a deciding string's pair; returns where the scan goes on.
    const auto report = [&](qsizetype pairAt) {
        const qsizetype start = lineStart(data, pairAt);
        const qsizetype end = lineEnd(data, size, pairAt);
        found(QByteArrayView(data + start, end - start));
        return end;
    };
    qsizetype at = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (width == ScanWidth::Widest && hasAvx2())
        at = scanBlocksAvx2(data, size, at, report);
#else
    Q_UNUSED(width);
#endif
    at = scanBlocks<16>(data, size, at, report);
    while (at + 1 < size)
        at = decidingStringAt(data, size, at) ? report(at) : at + 1;
}

IoErrorCounter::IoErrorCounter(QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory)
    : disks_(disks), inventory_(inventory)
{
}

void IoErrorCounter::count(QByteArrayView message)
{
    FormMatch match;
    if (!matchForm(message.first(std::min(message.size(), kLongestLine)), match))
        return;
    for (qsizetype entry : known(match.deviceName()).entries)
        ++disks_[entry].count;
}

void IoErrorCounter::scan(QByteArrayView buffer)
{
    forEachCandidateLine(buffer, [this](QByteArrayView line) { count(line); });
}

const IoErrorCounter::KnownDevice& IoErrorCounter::known(QByteArrayView device)
{
    if (last_ < known_.size() && known_[last_].name == device)
        return known_[last_];
    for (last_ = 0; last_ < known_.size(); ++last_)
        if (known_[last_].name == device)
            return known_[last_];
    const QString name = QString::fromLatin1(device);
    QString disk = inventory_.wholeDiskOf(name);
    if (disk.isEmpty())
        disk = wholeDiskByName(name);
    KnownDevice added{device.toByteArray(), {}};
    for (qsizetype i = 0; i < disks_.size(); ++i)
        if (disks_[i].disk == disk)
            added.entries.push_back(i);
    known_.push_back(std::move(added));
    return known_.back();
}

} // namespace fennick
