/*
 * Compiles a schedule expression into a nimblesieve program body and packs it for a playlist.
 * lower() rewrites the Expr tree into Test nodes, each of which maps onto a comparison, a bit
 * branch or TESTI8. CodeBuilder::jumpIf then emits code items, branches and labels, so that every
 * path on which the expression is false jumps forward to one end label. simplify() repeatedly
 * drops pointless branches, unreachable code, unused comparisons and unused labels, and layout()
 * picks short or long branch forms and resolves labels to bytes. compile() runs these steps in
 * that order; container() compresses the body behind the header, and definition() turns the result
 * into text.
 */
#include "predicatecompiler.h"

#include <nimblesieve/opcodes.h>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_c_format and the magicless frame format
#include <zstd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace predicate {

using namespace nimblesieve;

namespace {

// Builds instruction bytes from a brace list, appending each value as one byte, in order.
QByteArray bytes(std::initializer_list<uint8_t> values)
{
    QByteArray out;
    for (uint8_t value : values)
        out.append(char(value));
    return out;
}

// When a branch is taken. Comparisons leave exactly one of LT, EQ, GT; TESTI8 leaves LT
// when bits are shared and EQ when not.
enum class Cond { Always, Eq, Ne, Lt, Ge, Gt, Le, BitSet, BitClear };

// Maps each condition to the one that holds exactly when it does not; jumpIf uses this to branch
// on a failed comparison, e.g. Lt under sense false becomes Ge.
Cond negated(Cond cond)
{
    switch (cond) {
    case Cond::Always: return Cond::Always; // never asked for
    case Cond::Eq: return Cond::Ne;
    case Cond::Ne: return Cond::Eq;
    case Cond::Lt: return Cond::Ge;
    case Cond::Ge: return Cond::Lt;
    case Cond::Gt: return Cond::Le;
    case Cond::Le: return Cond::Gt;
    case Cond::BitSet: return Cond::BitClear;
    case Cond::BitClear: return Cond::BitSet;
    }
    return cond;
}

struct BranchOps {
    uint8_t shortOp;
    uint8_t longOp;
};

// Pairs each condition with its short form, which takes a one-byte forward displacement, and its
// long form, which takes a two-byte absolute target; layout() chooses between them per branch.
BranchOps branchOps(Cond cond)
{
    switch (cond) {
    case Cond::Always: return {JMPS, JMP};
    case Cond::Eq: return {JEQS, JEQ};
    case Cond::Ne: return {JNES, JNE};
    case Cond::Lt: return {JLTS, JLT};
    case Cond::Ge: return {JGES, JGE};
    case Cond::Gt: return {JGTS, JGT};
    case Cond::Le: return {JLES, JLE};
    case Cond::BitSet: return {JBSS, JBS};
    case Cond::BitClear: return {JBCS, JBC};
    }
    return {JMPS, JMP};
}

// The expression lowered to what the instruction set can test directly.
struct Test {
    enum Kind { Const, Not, And, Or, Compare, Weekdays };
    Kind kind = Const;
    bool value = false;         // Const
    std::vector<Test> operands; // Not, And, Or
    uint8_t source = 0;         // Compare
    int64_t immediate = 0;      // Compare
    Cond holdsWhen = Cond::Eq;  // Compare
    uint8_t mask = 0;           // Weekdays

    // The default kind is already Const, so only the value needs setting.
    static Test constant(bool value)
    {
        Test t;
        t.value = value;
        return t;
    }
    // A single operand stands for the whole group, so an And or Or of one is never emitted; the
    // operand is moved out rather than wrapped.
    static Test group(Kind kind, std::vector<Test> operands)
    {
        if (operands.size() == 1)
            return std::move(operands.front());
        Test t;
        t.kind = kind;
        t.operands = std::move(operands);
        return t;
    }
    static Test compare(uint8_t source, int64_t immediate, Cond holdsWhen)
    {
        Test t;
        t.kind = Compare;
        t.source = source;
        t.immediate = immediate;
        t.holdsWhen = holdsWhen;
        return t;
    }
};

// Time of day inside a window: when start < end this is start <= t < end, e.g. 09:00..17:00 gives
// t >= 32400000 and t < 61200000. Otherwise the window wraps past midnight and becomes t >= start
// or t < end, as TimeWindow::contains reads it.
Test lowerWindow(const TimeWindow& w)
{
    std::vector<Test> parts;
    if (w.start < w.end) {
        if (w.start > 0) // every time of day is at least 0
            parts.push_back(Test::compare(TimeOfDay, w.start, Cond::Ge));
        parts.push_back(Test::compare(TimeOfDay, w.end, Cond::Lt));
        return Test::group(Test::And, std::move(parts));
    }
    parts.push_back(Test::compare(TimeOfDay, w.start, Cond::Ge));
    // An end of 0 would give t < 0, which never holds for a time of day, so that half is left out;
    // 22:00..00:00 becomes just t >= 79200000.
    if (w.end > 0)
        parts.push_back(Test::compare(TimeOfDay, w.end, Cond::Lt));
    return Test::group(Test::Or, std::move(parts));
}

// A single day becomes one equality; a longer range becomes the inclusive pair first <= day <=
// last.
Test lowerDates(const DateRange& r)
{
    if (r.first == r.last)
        return Test::compare(DayNumber, r.first, Cond::Eq);
    return Test::group(Test::And, {Test::compare(DayNumber, r.first, Cond::Ge), Test::compare(DayNumber, r.last, Cond::Le)});
}

// Lowers each node by its kind. Time and date lists become an Or over their items, and group()
// collapses lists of one.
Test lower(const Expr& e)
{
    std::vector<Test> parts;
    switch (e.kind) {
    case Expr::Kind::Always:
        return Test::constant(true);
    case Expr::Kind::Never:
        return Test::constant(false);
    case Expr::Kind::Not: {
        Test t;
        t.kind = Test::Not;
        t.operands.push_back(lower(e.operands.front()));
        return t;
    }
    case Expr::Kind::And:
    case Expr::Kind::Or:
        for (const Expr& operand : e.operands)
            parts.push_back(lower(operand));
        return Test::group(e.kind == Expr::Kind::And ? Test::And : Test::Or, std::move(parts));
    case Expr::Kind::Weekday: {
        Test t;
        t.kind = Test::Weekdays;
        t.mask = e.weekdays;
        return t;
    }
    case Expr::Kind::Time:
        for (const TimeWindow& w : e.windows)
            parts.push_back(lowerWindow(w));
        return Test::group(Test::Or, std::move(parts));
    case Expr::Kind::Date:
        for (const DateRange& r : e.dates)
            parts.push_back(lowerDates(r));
        return Test::group(Test::Or, std::move(parts));
    }
    return Test::constant(false);
}

// One piece of code before layout: instruction bytes, a branch to a label, or a label.
struct Item {
    enum Type { Code, Branch, Label };
    Type type = Code;
    QByteArray bytes;         // Code
    bool setsFlags = false;   // Code
    Cond cond = Cond::Always; // Branch
    uint8_t source = 0;       // Branch on a bit
    uint8_t bit = 0;          // Branch on a bit
    int label = 0;            // Branch: its target; Label: this label
    bool isLong = false;      // Branch

    bool isBitBranch() const { return cond == Cond::BitSet || cond == Cond::BitClear; }
    // Bytes the item takes. A branch is its opcode plus a one-byte displacement or a two-byte
    // target, with two more bytes (source and bit index) for a bit branch. A label takes none.
    int size() const
    {
        switch (type) {
        case Code: return int(bytes.size());
        case Branch: return (isBitBranch() ? 2 : 0) + (isLong ? 3 : 2);
        case Label: return 0;
        }
        return 0;
    }
};

// Collects Items in program order and hands out label numbers. The numbers from newLabel() index
// the per-label tables built in labelUses() and layout().
class CodeBuilder {
public:
    int newLabel() { return m_labels++; }
    void place(int label)
    {
        Item item;
        item.type = Item::Label;
        item.label = label;
        m_items.push_back(item);
    }
    void code(QByteArray bytes, bool setsFlags)
    {
        Item item;
        item.bytes = std::move(bytes);
        item.setsFlags = setsFlags;
        m_items.push_back(std::move(item));
    }
    void branch(Cond cond, int label, uint8_t source = 0, uint8_t bit = 0)
    {
        Item item;
        item.type = Item::Branch;
        item.cond = cond;
        item.label = label;
        item.source = source;
        item.bit = bit;
        m_items.push_back(item);
    }

    // Code that branches to label when the test comes out as sense and falls through
    // otherwise.
    void jumpIf(const Test& t, bool sense, int label)
    {
        switch (t.kind) {
        // A constant emits an unconditional branch when it equals sense and nothing otherwise, so
        // the fall-through path carries the other outcome.
        case Test::Const:
            if (t.value == sense)
                branch(Cond::Always, label);
            return;
        case Test::Not:
            // Negation costs no code: the operand is tested for the opposite sense.
            jumpIf(t.operands.front(), !sense, label);
            return;
        case Test::And:
        case Test::Or: {
            // An 'and' that is false (an 'or' that is true) as soon as one operand is:
            // each operand jumps straight to the label. Otherwise an operand that settles
            // the answer the other way skips the rest, and the last one decides.
            const bool shortCircuitsOnSense = (t.kind == Test::And) != sense;
            if (shortCircuitsOnSense) {
                for (const Test& operand : t.operands)
                    jumpIf(operand, sense, label);
                return;
            }
            // Example: (a and b) with sense true. a jumps to skip when false, b jumps to label
            // when true, and skip sits right after, so a false a falls past the whole test.
            const int skip = newLabel();
            for (size_t i = 0; i + 1 < t.operands.size(); ++i)
                jumpIf(t.operands[i], !sense, skip);
            jumpIf(t.operands.back(), sense, label);
            place(skip);
            return;
        }
        case Test::Compare:
            // The comparison sets the flags that the branch emitted right after it reads.
            compare(t.source, t.immediate);
            branch(sense ? t.holdsWhen : negated(t.holdsWhen), label);
            return;
        case Test::Weekdays:
            // A mask with exactly one bit set needs no separate test, because a bit branch reads
            // that weekday bit directly. The loop finds its index, e.g. 0x04 gives bit 2.
            if ((t.mask & (t.mask - 1)) == 0 && t.mask != 0) {
                uint8_t bit = 0;
                while ((t.mask >> bit) != 1)
                    ++bit;
                branch(sense ? Cond::BitSet : Cond::BitClear, label, WeekdayMask, bit);
                return;
            }
            // Several weekdays (or none) go through TESTI8, which leaves LT when the weekday
            // shares a bit with the mask and EQ otherwise, so Ne means "in the set". Mask 0 never
            // shares a bit, so with sense true it never jumps.
            code(bytes({TESTI8, WeekdayMask, t.mask}), true);
            branch(sense ? Cond::Ne : Cond::Eq, label);
            return;
        }
    }

    // The smallest immediate form; the 8-, 16- and 32-bit forms are unsigned.
    void compare(uint8_t source, int64_t value)
    {
        QByteArray out;
        int width = 8;
        // Negative values and values beyond 32 bits need the 64-bit form. For example, 79200000 is
        // above 65535 but fits in 32 bits, so it takes CMPI32 and four immediate bytes.
        if (value < 0 || value > int64_t(UINT32_MAX)) {
            out.append(char(CMPI64));
            width = 64;
        } else if (value > UINT16_MAX) {
            out.append(char(CMPI32));
            width = 32;
        } else if (value > UINT8_MAX) {
            out.append(char(CMPI16));
            width = 16;
        } else {
            out.append(char(CMPI8));
        }
        out.append(char(source));
        // Immediate bytes go most significant first; a negative value is written as its 64-bit
        // two's complement.
        for (int shift = width - 8; shift >= 0; shift -= 8)
            out.append(char(uint64_t(value) >> shift & 0xFF));
        code(out, true);
    }

    // Runs the four passes until none of them changes anything. removeUnreachable and
    // removeUnusedLabels count label uses once per pass, so a label whose last branch is erased is
    // only dropped on a later round.
    void simplify()
    {
        // Each pass may open the way for another.
        bool changed = true;
        while (changed) {
            changed = removeJumpsToNext();
            changed = removeUnreachable() || changed;
            changed = removeUnusedCompares() || changed;
            changed = removeUnusedLabels() || changed;
        }
    }

    // Lays the items out, long branches only where the displacement exceeds 8 bits.
    QByteArray layout()
    {
        // labelAt and itemAt are byte offsets within the body, recomputed from the current branch
        // sizes on each round.
        std::vector<int> labelAt(size_t(m_labels), 0);
        std::vector<int> itemAt(m_items.size(), 0);
        bool grew = true;
        while (grew) {
            int position = 0;
            for (size_t i = 0; i < m_items.size(); ++i) {
                itemAt[i] = position;
                if (m_items[i].type == Item::Label)
                    labelAt[size_t(m_items[i].label)] = position;
                position += m_items[i].size();
            }
            // Branches only grow, so this settles.
            grew = false;
            for (size_t i = 0; i < m_items.size(); ++i) {
                Item& item = m_items[i];
                // jumpIf places every label after the branches that target it, so the displacement
                // from the end of a branch is never negative; anything over 255 needs the long
                // form.
                if (item.type == Item::Branch && !item.isLong
                    && labelAt[size_t(item.label)] - (itemAt[i] + item.size()) > UINT8_MAX) {
                    item.isLong = true;
                    grew = true;
                }
            }
        }

        QByteArray body;
        for (const Item& item : m_items) {
            if (item.type == Item::Code) {
                body.append(item.bytes);
            } else if (item.type == Item::Branch) {
                const BranchOps ops = branchOps(item.cond);
                body.append(char(item.isLong ? ops.longOp : ops.shortOp));
                if (item.isBitBranch()) {
                    body.append(char(item.source));
                    body.append(char(item.bit));
                }
                const int target = labelAt[size_t(item.label)];
                if (item.isLong) {
                    // Absolute, counted from the first header byte.
                    const int absolute = int(kHeaderSize) + target;
                    // Big-endian, high byte first.
                    body.append(char(absolute >> 8 & 0xFF));
                    body.append(char(absolute & 0xFF));
                } else {
                    // A short displacement counts from the byte after the branch. body.size() is
                    // the position of the displacement byte itself, so with that byte at 30 and a
                    // label at 40 the stored value is 40 - 31 = 9.
                    body.append(char(target - (body.size() + 1)));
                }
            }
        }
        return body;
    }

private:
    // Counts the branches that target each label; removeUnreachable and removeUnusedLabels keep
    // only labels with a nonzero count.
    std::vector<int> labelUses() const
    {
        std::vector<int> uses(size_t(m_labels), 0);
        for (const Item& item : m_items) {
            if (item.type == Item::Branch)
                ++uses[size_t(item.label)];
        }
        return uses;
    }

    // A branch to a label with nothing but labels in between does nothing.
    bool removeJumpsToNext()
    {
        bool changed = false;
        // Conditional branches are removed as well. The comparison left in front of one is dropped
        // by removeUnusedCompares once code follows it.
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].type != Item::Branch)
                continue;
            for (size_t j = i + 1; j < m_items.size() && m_items[j].type == Item::Label; ++j) {
                if (m_items[j].label == m_items[i].label) {
                    // After an erase, i is decremented so that the loop's ++i revisits the same
                    // index; at 0 this relies on unsigned wrap-around back to 0.
                    m_items.erase(m_items.begin() + long(i));
                    --i;
                    changed = true;
                    break;
                }
            }
        }
        return changed;
    }

    // Nothing after an unconditional branch runs until a label something branches to.
    bool removeUnreachable()
    {
        const std::vector<int> uses = labelUses();
        bool changed = false;
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].type != Item::Branch || m_items[i].cond != Cond::Always)
                continue;
            // Erases everything up to the first label some branch still targets, since that label
            // is where control can enter again.
            size_t end = i + 1;
            while (end < m_items.size() && !(m_items[end].type == Item::Label && uses[size_t(m_items[end].label)] > 0))
                ++end;
            // The last byte marks the end of the program and stays.
            if (end == m_items.size())
                --end;
            if (end > i + 1) {
                m_items.erase(m_items.begin() + long(i + 1), m_items.begin() + long(end));
                changed = true;
            }
        }
        return changed;
    }

    // Flags are only read by the conditional branch right after their comparison; code
    // coming first (another comparison, or the final load) makes them dead.
    bool removeUnusedCompares()
    {
        bool changed = false;
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].type != Item::Code || !m_items[i].setsFlags)
                continue;
            size_t next = i + 1;
            while (next < m_items.size() && m_items[next].type == Item::Label)
                ++next;
            // Only a following Code item makes the flags dead; a following Branch reads them, and
            // labels in between take no bytes.
            if (next < m_items.size() && m_items[next].type == Item::Code) {
                m_items.erase(m_items.begin() + long(i));
                --i;
                changed = true;
            }
        }
        return changed;
    }

    // Drops labels no branch targets. Counting uses before the erase is enough, because erasing
    // labels removes no branch.
    bool removeUnusedLabels()
    {
        const std::vector<int> uses = labelUses();
        const size_t before = m_items.size();
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                     [&](const Item& item) {
                                         return item.type == Item::Label && uses[size_t(item.label)] == 0;
                                     }),
                      m_items.end());
        return m_items.size() != before;
    }

    std::vector<Item> m_items;
    int m_labels = 0;
};

} // namespace

// Emits "jump to end if false", then A = 1, then the end label and the final zero byte, so a true
// run sets A to 1 and a false run skips the load. For example, "never" becomes a branch to end:
// simplify drops the load as unreachable, then the branch, then the unused label, leaving a
// one-byte body.
std::optional<QByteArray> PredicateCompiler::compile(const Expr& expr)
{
    m_error.clear();
    CodeBuilder builder;
    const int end = builder.newLabel();
    builder.jumpIf(lower(expr), false, end);
    builder.code(bytes({LDI8, Accumulator, 1}), false);
    builder.place(end);
    // The VM stops before the last byte, so a branch here ends the run with A still 0.
    builder.code(QByteArray(1, '\0'), false);
    builder.simplify();
    const QByteArray body = builder.layout();
    // The limit is checked against the laid-out body, after simplify and branch widening.
    if (body.size() > kMaxBodySize) {
        m_error = QStringLiteral("the expression needs %1 bytes of code; a program may have at most %2")
                      .arg(body.size())
                      .arg(kMaxBodySize);
        return std::nullopt;
    }
    return body;
}

// Compresses at level 19 with a fresh context, in the magicless frame format that leaves out
// zstd's leading magic number, and puts the header in front uncompressed.
QByteArray PredicateCompiler::container(const QByteArray& body)
{
    struct CCtxDeleter {
        void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
    };
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx(ZSTD_createCCtx());
    // The buffer starts at ZSTD_compressBound, the worst-case size, and is cut down to the bytes
    // actually written.
    QByteArray frame(int(ZSTD_compressBound(size_t(body.size()))), Qt::Uninitialized);
    // Each step runs only if the one before it succeeded, so written ends up as either the first
    // error code or the compressed size.
    size_t written = ctx ? ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_format, ZSTD_f_zstd1_magicless) : 1;
    if (ctx && !ZSTD_isError(written))
        written = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, 19);
    if (ctx && !ZSTD_isError(written))
        written = ZSTD_compress2(ctx.get(), frame.data(), size_t(frame.size()), body.constData(), size_t(body.size()));
    // Compressing into a buffer of the bound only fails without memory.
    if (!ctx || ZSTD_isError(written))
        qFatal("zstd compression failed");
    frame.resize(int(written));
    return QByteArray(reinterpret_cast<const char*>(kHeader), int(kHeaderSize)) + frame;
}

QString PredicateCompiler::definition(const QByteArray& container, const QString& label)
{
    // PredicateDisassembler::load splits this text on the same " #" separator.
    QString text = QString::fromLatin1(container.toBase64());
    if (!label.isEmpty())
        text += QStringLiteral(" #") + label;
    return text;
}

} // namespace predicate
