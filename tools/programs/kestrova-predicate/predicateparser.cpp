/*
 * Turns schedule text into an Expr tree with a recursive-descent parser over a token list built
 * once in the constructor. tokenize splits the text into words, '..', brackets and commas, each
 * tagged with a 1-based character column, and closes the list with an End token. parse resets the
 * cursor and failure flag, then descends from parseDisjunction through parseConjunction and
 * parseNegation to parsePrimary, so 'not' binds tighter than 'and', and 'and' binds tighter than
 * 'or'. Each subject clause reads either one item or a braced, comma-separated set through
 * parseSet, and fail keeps only the first error for error() to report.
 */
#include "predicateparser.h"

#include <QRegularExpression>

namespace predicate {

namespace {

// Letters beyond ASCII belong to words too, so a misspelt keyword is reported whole.
bool isWordCharacter(uint c)
{
    // Beyond ASCII only letters count, so any other non-ASCII symbol becomes a separate Invalid
    // token.
    if (c >= 0x80)
        return QChar::isLetter(c);
    // ':' and '-' are word characters, so 09:00 and 2026-12-24 each arrive as one Word token; '.'
    // is not, so 09:00..17:00 splits into time, DotDot, time.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
}

bool isSpace(uint c)
{
    // Code points above 0xFFFF are never treated as space, which keeps them from being cut down to
    // a 16-bit QChar.
    return c < 0x10000 && QChar(ushort(c)).isSpace();
}

// Returns 0 for Monday through 6 for Sunday, or -1. Only exact lower-case short or full names
// match, so callers lower-case the word first.
int weekdayOfName(const QString& word)
{
    static const char* const names[7][2] = {
        {"mon", "monday"}, {"tue", "tuesday"}, {"wed", "wednesday"}, {"thu", "thursday"},
        {"fri", "friday"}, {"sat", "saturday"}, {"sun", "sunday"},
    };
    for (int day = 0; day < 7; ++day) {
        if (word == QLatin1String(names[day][0]) || word == QLatin1String(names[day][1]))
            return day;
    }
    return -1;
}

} // namespace

PredicateParser::PredicateParser(const QString& text)
{
    tokenize(text);
}

void PredicateParser::tokenize(const QString& text)
{
    // Columns count characters, so work on code points.
    const QVector<uint> chars = text.toUcs4();
    const int n = chars.size();
    int i = 0;
    while (i < n) {
        const uint c = chars[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        Token token;
        // Columns are 1-based code-point positions: in "weekday in x" the x starts at index 11, so
        // its token gets column 12.
        token.column = i + 1;
        const int start = i;
        if (isWordCharacter(c)) {
            while (i < n && isWordCharacter(chars[i]))
                ++i;
            token.type = Token::Word;
        } else if (c == '.' && i + 1 < n && chars[i + 1] == '.') {
            token.type = Token::DotDot;
            i += 2;
        } else {
            switch (c) {
            case '(': token.type = Token::LeftParen; break;
            case ')': token.type = Token::RightParen; break;
            case '{': token.type = Token::LeftBrace; break;
            case '}': token.type = Token::RightBrace; break;
            case ',': token.type = Token::Comma; break;
            // An unknown character does not stop the scan. It becomes a one-character Invalid
            // token, and failExpected reports it as unexpected once the parser reaches it.
            default: token.type = Token::Invalid; break;
            }
            ++i;
        }
        // Text keeps its original case; keyword checks compare it case-insensitively, and weekday
        // names are lower-cased before lookup.
        token.text = QString::fromUcs4(chars.constData() + start, i - start);
        m_tokens.append(token);
    }
    // The End token sits one column past the last character, so a fault at end of input points
    // just after the text.
    Token end;
    end.type = Token::End;
    end.column = n + 1;
    m_tokens.append(end);
}

bool PredicateParser::peekWord(const char* keyword) const
{
    // 'AND', 'And' and 'and' all match.
    return peek().type == Token::Word && peek().text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

bool PredicateParser::fail(const Token& at, const QString& message)
{
    // Only the first failure is recorded; calls made while the recursion unwinds leave it
    // untouched. The function always returns false, so callers can return its result directly.
    if (!m_failed) {
        m_failed = true;
        m_error = ParseError{at.column, message};
    }
    return false;
}

bool PredicateParser::failExpected(const QString& expected)
{
    const Token& token = peek();
    if (token.type == Token::Invalid)
        return fail(token, QStringLiteral("unexpected character '%1'").arg(token.text));
    const QString found = token.type == Token::End ? QStringLiteral("end of input") : QLatin1Char('\'') + token.text + QLatin1Char('\'');
    return fail(token, QStringLiteral("expected %1, found %2").arg(expected, found));
}

std::optional<Expr> PredicateParser::parse()
{
    // Resetting the cursor and the flag lets parse run again over the same tokens.
    m_next = 0;
    m_failed = false;
    std::optional<Expr> expr = parseDisjunction(0);
    if (!expr)
        return std::nullopt;
    // A whole expression followed by more tokens, such as "always never", fails here instead of
    // quietly ignoring the rest.
    if (peek().type != Token::End) {
        failExpected(QStringLiteral("'and', 'or' or end of input"));
        return std::nullopt;
    }
    return expr;
}

std::optional<Expr> PredicateParser::parseDisjunction(int depth)
{
    std::vector<Expr> operands;
    do {
        // Every operand after the first follows the 'or' that the loop condition saw, so take()
        // consumes that keyword.
        if (!operands.empty())
            take();
        std::optional<Expr> operand = parseConjunction(depth);
        if (!operand)
            return std::nullopt;
        operands.push_back(std::move(*operand));
    } while (peekWord("or"));
    // A single operand is returned as is, so "always" yields an Always node and not a one-element
    // Or.
    if (operands.size() == 1)
        return std::move(operands.front());
    return Expr::disjunction(std::move(operands));
}

std::optional<Expr> PredicateParser::parseConjunction(int depth)
{
    std::vector<Expr> operands;
    do {
        if (!operands.empty())
            take();
        std::optional<Expr> operand = parseNegation(depth);
        if (!operand)
            return std::nullopt;
        operands.push_back(std::move(*operand));
    } while (peekWord("and"));
    if (operands.size() == 1)
        return std::move(operands.front());
    return Expr::conjunction(std::move(operands));
}

std::optional<Expr> PredicateParser::parseNegation(int depth)
{
    if (!peekWord("not"))
        return parsePrimary(depth);
    const Token& token = take();
    // Each 'not' counts as a level, shared with parentheses. The 201st nested 'not' reaches depth
    // 200 and fails instead of recursing further.
    if (depth >= kMaxNesting) {
        fail(token, QStringLiteral("expression nested too deeply (more than %1 levels)").arg(kMaxNesting));
        return std::nullopt;
    }
    std::optional<Expr> operand = parseNegation(depth + 1);
    if (!operand)
        return std::nullopt;
    return Expr::negation(std::move(*operand));
}

std::optional<Expr> PredicateParser::parsePrimary(int depth)
{
    const Token& token = peek();
    if (token.type == Token::LeftParen) {
        take();
        // The '(' is taken before the check, and the error points at the parenthesis that went too
        // deep.
        if (depth >= kMaxNesting) {
            fail(token, QStringLiteral("expression nested too deeply (more than %1 levels)").arg(kMaxNesting));
            return std::nullopt;
        }
        std::optional<Expr> inner = parseDisjunction(depth + 1);
        if (!inner)
            return std::nullopt;
        if (peek().type != Token::RightParen) {
            failExpected(QStringLiteral("'and', 'or' or ')'"));
            return std::nullopt;
        }
        take();
        return inner;
    }

    // parseSubject picks the item reader for weekday, time or date, so the 'in' check below is
    // written once for all three.
    std::optional<Expr> (PredicateParser::*parseSubject)() = nullptr;
    if (peekWord("always")) {
        take();
        return Expr::always();
    }
    if (peekWord("never")) {
        take();
        return Expr::never();
    }
    if (peekWord("weekday"))
        parseSubject = &PredicateParser::parseWeekdays;
    else if (peekWord("time"))
        parseSubject = &PredicateParser::parseTimes;
    else if (peekWord("date"))
        parseSubject = &PredicateParser::parseDates;
    if (!parseSubject) {
        failExpected(QStringLiteral("'weekday', 'time', 'date', 'always', 'never', 'not' or '('"));
        return std::nullopt;
    }
    take();
    // 'in' must follow the subject: in "weekday mon" the error points at 'mon'.
    if (!peekWord("in")) {
        failExpected(QStringLiteral("'in'"));
        return std::nullopt;
    }
    take();
    return (this->*parseSubject)();
}

// Without '{' the set is a single item; with it, items are separated by commas up to '}'. Both
// "{}" and a trailing comma fail, because parseItem then meets '}'.
bool PredicateParser::parseSet(const std::function<bool()>& parseItem)
{
    if (peek().type != Token::LeftBrace)
        return parseItem();
    take();
    for (;;) {
        if (!parseItem())
            return false;
        if (peek().type == Token::RightBrace) {
            take();
            return true;
        }
        if (peek().type != Token::Comma)
            return failExpected(QStringLiteral("',' or '}'"));
        take();
    }
}

std::optional<Expr> PredicateParser::parseWeekdays()
{
    // Items OR into one mask, so overlaps such as {mon..wed, tue} just set the same bits again.
    uint8_t mask = 0;
    if (!parseSet([&] { return parseWeekdayItem(&mask); }))
        return std::nullopt;
    return Expr::weekdayIn(mask);
}

std::optional<Expr> PredicateParser::parseTimes()
{
    std::vector<TimeWindow> windows;
    const bool ok = parseSet([&] {
        TimeWindow window;
        if (!parseWindow(&window))
            return false;
        windows.push_back(window);
        return true;
    });
    if (!ok)
        return std::nullopt;
    return Expr::timeIn(std::move(windows));
}

std::optional<Expr> PredicateParser::parseDates()
{
    std::vector<DateRange> dates;
    const bool ok = parseSet([&] {
        DateRange range;
        if (!parseDateItem(&range))
            return false;
        dates.push_back(range);
        return true;
    });
    if (!ok)
        return std::nullopt;
    return Expr::dateIn(std::move(dates));
}

bool PredicateParser::parseWeekdayItem(uint8_t* mask)
{
    int first = 0;
    if (!parseWeekday(&first))
        return false;
    int last = first;
    if (peek().type == Token::DotDot) {
        take();
        if (!parseWeekday(&last))
            return false;
    }
    // A range may wrap past Sunday: fri..mon is Friday through Monday.
    for (int day = first;; day = (day + 1) % 7) {
        *mask |= uint8_t(1 << day);
        // fri..mon walks 4, 5, 6, 0 and sets those bits; mon..mon sets only bit 0. Since last is
        // always reached within seven steps, the loop ends.
        if (day == last)
            break;
    }
    return true;
}

bool PredicateParser::parseWindow(TimeWindow* window)
{
    const Token& startToken = peek();
    if (!parseTime(&window->start))
        return false;
    // parseTime accepts 24:00 only as the end of the day, so as a window start it is rejected
    // here.
    if (window->start == kMillisecondsPerDay)
        return fail(startToken, QStringLiteral("24:00 can only end a time window"));
    if (peek().type != Token::DotDot)
        return failExpected(QStringLiteral("'..'"));
    take();
    if (!parseTime(&window->end))
        return false;
    // Equal ends are rejected. An end before the start is allowed and means the window crosses
    // midnight, as in 22:00..06:00.
    if (window->start == window->end) {
        return fail(startToken, QStringLiteral("time window %1..%1 is empty").arg(timeText(window->start)));
    }
    return true;
}

bool PredicateParser::parseDateItem(DateRange* range)
{
    const Token& firstToken = peek();
    if (!parseDate(&range->first))
        return false;
    // A date without '..' is a one-day range.
    range->last = range->first;
    if (peek().type != Token::DotDot)
        return true;
    take();
    if (!parseDate(&range->last))
        return false;
    // Unlike weekday ranges, date ranges never wrap.
    if (range->last < range->first) {
        return fail(firstToken, QStringLiteral("date range %1..%2 ends before it starts")
                                    .arg(dateText(range->first), dateText(range->last)));
    }
    return true;
}

bool PredicateParser::parseWeekday(int* weekday)
{
    if (peek().type == Token::Word) {
        const int day = weekdayOfName(peek().text.toLower());
        if (day >= 0) {
            take();
            *weekday = day;
            return true;
        }
    }
    return failExpected(QStringLiteral("a weekday like mon"));
}

bool PredicateParser::parseTime(uint32_t* timeMs)
{
    // One or two hour digits, two minute digits and optional seconds; fractions of a second do not
    // match.
    static const QRegularExpression shape(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
    const QRegularExpressionMatch match = peek().type == Token::Word ? shape.match(peek().text) : QRegularExpressionMatch();
    if (!match.hasMatch())
        return failExpected(QStringLiteral("a time like 09:00"));
    const uint32_t hours = match.captured(1).toUInt();
    const uint32_t minutes = match.captured(2).toUInt();
    const uint32_t seconds = match.captured(3).toUInt(); // 0 when absent
    // 24:00 and 24:00:00 are the only times with hours above 23 that get through.
    const bool endOfDay = hours == 24 && minutes == 0 && seconds == 0;
    if (!endOfDay && (hours > 23 || minutes > 59 || seconds > 59))
        return fail(peek(), QStringLiteral("no such time '%1'").arg(peek().text));
    *timeMs = ((hours * 60 + minutes) * 60 + seconds) * 1000;
    take();
    return true;
}

bool PredicateParser::parseDate(int64_t* day)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = peek().type == Token::Word ? shape.match(peek().text) : QRegularExpressionMatch();
    if (!match.hasMatch())
        return failExpected(QStringLiteral("a date like 2026-12-24"));
    // The pattern checks only the shape. QDate rejects impossible days such as 2026-02-30 or month
    // 13, and those fail below.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return fail(peek(), QStringLiteral("no such date '%1'").arg(peek().text));
    *day = dayNumber(date);
    take();
    return true;
}

} // namespace predicate
