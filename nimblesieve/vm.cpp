/*
 * Loads and runs small bytecode programs that answer yes or no for a date, a time of day and a
 * weekday. A program is a fixed header, checked by checkHeader, then a body; load decompresses the
 * body from a magicless zstd frame and hands it, with the header put back in front, to
 * loadUncompressed, which copies it into m_code followed by kPadding zero bytes. run interprets
 * m_code from just past the header with one accumulator and one flags byte; branches only go
 * forward, so every run ends. evaluate runs loadUncompressed and run on a temporary Vm and reports
 * any fault as invalid code.
 */
#include "nimblesieve/vm.h"

#include "nimblesieve/opcodes.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_d_format and the magicless frame format
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace nimblesieve {

namespace {

// Writes each byte as two upper-case hex digits, high nibble first, inside brackets and double
// quotes: bytes 0x0A and 0xFF give "[0A, FF]" with the quotes.
std::string hexList(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "\"[";
    for (size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += ", ";
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    text += "]\"";
    return text;
}

// Header and version checks shared by both loaders.
std::optional<Error> checkHeader(const uint8_t* data, size_t length)
{
    // The first three bytes must match kHeader and the fourth is the version, so a wrong version
    // is told apart from data that is not a program at all; the message shows at most kHeaderSize
    // found bytes, fewer if the input is shorter.
    if (length < kHeaderSize || data[0] != kHeader[0] || data[1] != kHeader[1] || data[2] != kHeader[2])
        return Error::invalidHeader(data, std::min(length, kHeaderSize));
    if (data[3] != kHeader[3])
        return Error::unsupportedVersion(data[3]);
    return std::nullopt;
}

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Creating a decompression context costs several times more than decoding a whole
// program (the library probes the CPU each time), so every thread keeps one and resets it
// for each load. Null when it could not be created.
ZSTD_DCtx* threadDecoder()
{
    // Created on a thread's first call and freed by DCtxDeleter when that thread ends.
    thread_local const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> decoder(ZSTD_createDCtx());
    return decoder.get();
}

// Operands are big-endian: bytes 0x01 0x02 give 0x0102, which is 258.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

uint8_t compare(int64_t left, int64_t right)
{
    return left < right ? FlagLT : (left == right ? FlagEQ : FlagGT);
}

RunResult faultAt(Fault fault, size_t position, size_t target)
{
    std::fprintf(stderr, "nimblesieve: %s (branch at offset %zu, target %zu)\n", faultText(fault), position, target);
    return RunResult::fault(fault);
}

} // namespace

Error::Error(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

Error Error::invalidHeader(const uint8_t* found, size_t foundLength)
{
    return Error(ErrorKind::InvalidHeader, "invalid header (expected " + hexList(kHeader, kHeaderSize)
                                               + ", found " + hexList(found, foundLength) + ")");
}

Error Error::unsupportedVersion(uint8_t version)
{
    return Error(ErrorKind::UnsupportedVersion, "version " + std::to_string(version) + " not supported");
}

Error Error::codeTooLarge() { return Error(ErrorKind::CodeTooLarge, "code too large"); }
Error Error::decodingError() { return Error(ErrorKind::DecodingError, "decoding error"); }
Error Error::invalidCode() { return Error(ErrorKind::InvalidCode, "invalid code"); }
Error Error::invalidWeekday() { return Error(ErrorKind::InvalidWeekday, "invalid weekday"); }

const char* faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "no fault";
    case Fault::NoCode:
        return "no code loaded";
    case Fault::BackwardBranch:
        return "only forward branches allowed";
    case Fault::TargetOutOfCode:
        return "branch target beyond the end of the code";
    }
    return "unknown fault";
}

Status Vm::load(const uint8_t* data, size_t length)
{
    if (auto error = checkHeader(data, length))
        return *error;

    ZSTD_DCtx* decoder = threadDecoder();
    // The reset clears the parameters along with any state left by an earlier load or failure, so
    // the magicless format, which this body needs because it carries no zstd magic number, is set
    // again after it.
    if (!decoder || ZSTD_isError(ZSTD_DCtx_reset(decoder, ZSTD_reset_session_and_parameters))
        || ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_format, ZSTD_f_zstd1_magicless)))
        return Error::decodingError();

    std::vector<uint8_t> out;
    out.reserve(2 * length);
    // The header goes in front of the body so loadUncompressed sees a whole program and checks it
    // again.
    out.assign(kHeader, kHeader + kHeaderSize);

    const size_t chunk = ZSTD_DStreamInSize();
    size_t produced = 0;
    bool finished = false;
    // The input after the header is fed in chunks of the size zstd suggests; the loop stops at the
    // end of the input, at the end of the frame, or once kMaxDecompressed bytes came out, and
    // bytes after the frame's end are never read.
    for (size_t offset = kHeaderSize; offset < length && !finished && produced < kMaxDecompressed; offset += chunk) {
        ZSTD_inBuffer in{data + offset, std::min(chunk, length - offset), 0};
        for (;;) {
            // Fill what is reserved first, then grow geometrically: most bodies are tiny.
            size_t room = out.capacity() > out.size() ? out.capacity() - out.size() : std::max<size_t>(out.size(), 256);
            // With no spare capacity, room equals out.size() (at least 256), so a vector of 4096
            // bytes grows to 8192; the cap then keeps produced from passing kMaxDecompressed.
            room = std::min(room, kMaxDecompressed - produced);
            // Zero room means the limit was reached; the outer loop's condition then ends it too.
            if (room == 0)
                break;
            // The vector is grown before the call because zstd writes straight into its storage;
            // the resize after the call shrinks it to what was really written.
            out.resize(kHeaderSize + produced + room);
            ZSTD_outBuffer outBuffer{out.data() + kHeaderSize + produced, room, 0};
            const size_t hint = ZSTD_decompressStream(decoder, &outBuffer, &in);
            produced += outBuffer.pos;
            out.resize(kHeaderSize + produced);
            if (ZSTD_isError(hint))
                return Error::decodingError();
            // A hint of zero means the frame is complete and fully flushed.
            if (hint == 0) {
                finished = true;
                break;
            }
            // More input is needed unless the output filled up (then more may be buffered).
            if (in.pos == in.size && outBuffer.pos < outBuffer.size)
                break;
        }
    }
    // A frame cut short is a decoding error; one that outgrew the limit is too large.
    if (!finished && produced < kMaxDecompressed)
        return Error::decodingError();
    // The result is still checked against kMaxCodeSize there, header included.
    return loadUncompressed(out.data(), out.size());
}

Status Vm::loadUncompressed(const uint8_t* data, size_t length)
{
    if (auto error = checkHeader(data, length))
        return *error;
    if (length > kMaxCodeSize)
        return Error::codeTooLarge();
    // The code is built in a separate vector and swapped in last, so a failed check keeps the code
    // loaded before.
    std::vector<uint8_t> code;
    code.reserve(length + kPadding);
    code.assign(data, data + length);
    // The zero padding lets run read every operand of an instruction that starts in the code
    // without a bounds check of its own.
    code.resize(length + kPadding, 0);
    m_code.swap(code);
    return Empty{};
}

RunResult Vm::run(int64_t dateMs, uint32_t timeMs, uint8_t weekday) const
{
    // Weekdays 0 to 7 are accepted; each becomes the single bit 1 << weekday of the weekday mask,
    // so 3 gives 8.
    if (weekday > 7)
        return RunResult::failure(Error::invalidWeekday());
    const size_t size = m_code.size();
    // Only an empty m_code is this short, since every successful load adds the header and the
    // padding.
    if (size < kHeaderSize) {
        std::fprintf(stderr, "nimblesieve: %s\n", faultText(Fault::NoCode));
        return RunResult::fault(Fault::NoCode);
    }

    const uint8_t* p = m_code.data();
    // Selector & 3: accumulator, day number, time of day, weekday mask.
    int64_t values[4] = {0, dayNumber(dateMs), int64_t(timeMs), int64_t(1) << weekday};
    // a aliases values[0], so writing the accumulator changes what selector 0 reads later.
    int64_t& a = values[0];
    uint8_t flags = 0;
    size_t pos = kHeaderSize;

    auto value = [&](uint8_t selector) { return values[selector & 3]; };
    // The unsigned cast and bit & 63 keep the shift defined: bit 70 tests bit 6, and a negative
    // value has bit 63 set.
    auto bitClear = [&](uint8_t selector, uint8_t bit) { return ((uint64_t(value(selector)) >> (bit & 63)) & 1) == 0; };

    // The padding guarantees every operand of an instruction starting here is readable.
    while (size - pos >= kPadding + 2) {
        const uint8_t op = p[pos];
        bool taken = false;
        bool isLong = false;
        size_t next = pos + instructionLength(op);
        size_t target = 0;
        // Conditional branches test flags against masks of compare results; short forms end in a
        // one-byte forward offset, long forms in a two-byte absolute target, and bit tests read a
        // selector and a bit number from the two bytes after the opcode.
        switch (op) {
        case JMP: taken = true; isLong = true; break;
        case JEQ: taken = flags & 1; isLong = true; break;
        case JGE: taken = flags & 3; isLong = true; break;
        case JGT: taken = flags & 2; isLong = true; break;
        case JLE: taken = flags & 5; isLong = true; break;
        case JLT: taken = flags & 4; isLong = true; break;
        case JNE: taken = flags & 6; isLong = true; break;
        case JMPS: taken = true; break;
        case JEQS: taken = flags & 1; break;
        case JGES: taken = flags & 3; break;
        case JGTS: taken = flags & 2; break;
        case JLES: taken = flags & 5; break;
        case JLTS: taken = flags & 4; break;
        case JNES: taken = flags & 6; break;
        case JBCS: taken = bitClear(p[pos + 1], p[pos + 2]); break;
        case JBSS: taken = !bitClear(p[pos + 1], p[pos + 2]); break;
        case JBC: taken = bitClear(p[pos + 1], p[pos + 2]); isLong = true; break;
        case JBS: taken = !bitClear(p[pos + 1], p[pos + 2]); isLong = true; break;
        case CMP: flags = compare(value(p[pos + 1]), value(p[pos + 2])); break;
        // Immediates are unsigned: an 8-bit one is 0 to 255 and a 32-bit one is zero-extended, so
        // 0xFFFFFFFF compares as 4294967295, not -1.
        case CMPI8: flags = compare(value(p[pos + 1]), p[pos + 2]); break;
        case CMPI16: flags = compare(value(p[pos + 1]), be16(p + pos + 2)); break;
        case CMPI32: flags = compare(value(p[pos + 1]), int64_t(be32(p + pos + 2))); break;
        // The 64 bits are taken as signed, so a set top bit gives a negative immediate.
        case CMPI64: flags = compare(value(p[pos + 1]), int64_t(be64(p + pos + 2))); break;
        case SETF: a = (flags & p[pos + 2]) != 0; break;
        case MOV: a = value(p[pos + 2]); break;
        case LDI8: a = p[pos + 2]; break;
        case TEST: flags = (value(p[pos + 1]) & value(p[pos + 2])) != 0 ? FlagLT : FlagEQ; break;
        case TESTI8: flags = (value(p[pos + 1]) & p[pos + 2]) != 0 ? FlagLT : FlagEQ; break;
        case XOR: a = value(p[pos + 2]) ^ value(p[pos + 3]); break;
        case XORI8: a = value(p[pos + 2]) ^ p[pos + 3]; break;
        // Other opcodes change neither flags nor accumulator; execution still moves on to next.
        default: break; // no-op
        }
        if (taken) {
            if (isLong) {
                target = be16(p + next - 2);
                // Rejecting targets before next is what guarantees every run ends.
                if (target < next)
                    return faultAt(Fault::BackwardBranch, pos, target);
            } else {
                // A short target counts from the end of the instruction: one ending at offset 12
                // whose last byte is 5 goes to 17, and an unsigned byte cannot go back.
                target = next + p[next - 1];
            }
            // A target equal to size is allowed, and it or any target fewer than kPadding + 2
            // bytes before size ends the loop at once.
            if (target > size)
                return faultAt(Fault::TargetOutOfCode, pos, target);
            next = target;
        }
        pos = next;
    }
    // A program that never writes the accumulator answers false.
    return RunResult::answer(a != 0);
}

Result<bool> evaluate(const uint8_t* data, size_t length, int64_t dateMs, uint32_t timeMs, uint8_t weekday)
{
    Vm vm;
    const Status loaded = vm.loadUncompressed(data, length);
    if (!loaded.ok())
        return loaded.error();
    const RunResult result = vm.run(dateMs, timeMs, weekday);
    // error() is set for an invalid weekday; any other unsuccessful run is a fault and is reported
    // as invalid code.
    if (result.error())
        return *result.error();
    if (!result.ok())
        return Error::invalidCode();
    return result.value();
}

} // namespace nimblesieve
