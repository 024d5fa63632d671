/*
 * Downloads over HTTP(S) with libcurl, using one easy handle per transfer, which newHandle builds
 * from the FetchOptions. getDocument reads a bounded document into memory, sending If-None-Match
 * when given one and keeping the final response's ETag. getBlob resumes a download into a partial
 * file with a Range request and holds it to the size the caller gives. The write callbacks record
 * why they stopped a transfer in an Abort, and classify turns that, curl's result and the HTTP
 * status into a FetchFailure with a short reason such as "clock", "tls", "truncated", "http" or
 * "network", while writeBlob and getBlob add "disk" and "hash".
 */
#include "delivery/fetcher.h"

#include "base/safefile.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// OpenSSL's verify results for a certificate outside its validity period.
constexpr long kCertNotYetValid = 9;
constexpr long kCertExpired = 10;
// Outside these moments (2026-01-01, 2056-01-01) the device's clock is certainly wrong.
constexpr qint64 kEarliestPlausibleTime = 1767225600;
constexpr qint64 kLatestPlausibleTime = 2713910400;

// curl_global_init is not thread-safe and must run before any handle is made, so it runs once per
// process through call_once.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets unique_ptr call curl_easy_cleanup on every return path.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

QString errnoText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// What a write callback decided to stop a transfer for.
struct Abort {
    QString reason;
    QString message;
};

// Gives 0 while no response has been received, as after a failed connection.
long responseCode(CURL* handle)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// curl writes into errorBuffer during the transfer, so the caller's buffer must be CURL_ERROR_SIZE
// bytes and must live until curl_easy_perform returns.
Easy newHandle(const FetchOptions& options, const QString& url, char* errorBuffer)
{
    initialiseCurl();
    Easy handle(curl_easy_init());
    CURL* h = handle.get();
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for its timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS once the manifest's URL is https.
    const bool secure = QUrl(url).scheme() == QLatin1String("https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeoutSeconds));
    // With a limit of 1 byte per second, a transfer that moves nothing for lowSpeedSeconds is
    // aborted, which acts as a stall timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(options.lowSpeedSeconds));
    // A rate of zero or less leaves downloads unthrottled.
    if (options.rateBytesPerSecond > 0)
        curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(options.rateBytesPerSecond));
    if (!options.caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(options.caFile).constData());
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.constData());
    return handle;
}

// The failure of a finished transfer: the write callback's own reason first, then
// curl's error, then an HTTP status of 400 and above.
FetchFailure classify(CURL* handle, CURLcode code, const char* errorBuffer, const QString& url, const Abort& abort)
{
    // The callback's reason comes first, because a callback returning 0 also makes curl report a
    // write error that would otherwise hide it.
    if (!abort.reason.isEmpty())
        return {abort.reason, abort.message};
    if (code == CURLE_OK) {
        const long status = responseCode(handle);
        // Redirects are followed, so this is the status of the last response.
        if (status >= 400)
            return {QStringLiteral("http"), QStringLiteral("%1 answered HTTP %2").arg(url).arg(status)};
        return {};
    }
    // curl's detailed text in the error buffer is preferred; an empty buffer falls back to the
    // generic text for the code.
    const QString curlText = QString::fromUtf8(*errorBuffer ? errorBuffer : curl_easy_strerror(code));
    const QString message = QStringLiteral("%1: %2").arg(url, curlText);
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: {
        long verify = 0;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A server's certificate that is not valid yet means this clock is behind the
        // issuer's (boards without a battery start in the past); an expired one is the
        // clock's fault only when the clock is plainly wrong.
        const qint64 seconds = now.toSecsSinceEpoch();
        const bool implausible = seconds < kEarliestPlausibleTime || seconds > kLatestPlausibleTime;
        // "Not yet valid" is blamed on the clock whatever the time; "expired" is blamed on it only
        // when the time lies outside the plausible window, and otherwise stays a tls failure.
        if (verify == kCertNotYetValid || (verify == kCertExpired && implausible)) {
            return {QStringLiteral("clock"),
                    QStringLiteral("%1 (the device's time is %2; is the clock set?)")
                        .arg(message, now.toString(Qt::ISODate))};
        }
        return {QStringLiteral("tls"), message};
    }
    case CURLE_PARTIAL_FILE:
        return {QStringLiteral("truncated"), message};
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_URL_MALFORMAT:
        return {QStringLiteral("http"), message};
    default:
        return {QStringLiteral("network"), message};
    }
}

// Per-call state for writeDocument; the handle lets the callback read the status of the response
// in progress.
struct DocumentSink {
    CURL* handle = nullptr;
    QByteArray body;
    qint64 maxBytes = 0;
    QString url;
    QString tooLargeReason;
    Abort abort;
};

size_t writeDocument(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<DocumentSink*>(user);
    const size_t length = size * count;
    // Error pages are not kept.
    if (responseCode(sink->handle) >= 300)
        return length;
    // With maxBytes 1000 and 900 bytes kept, a 200-byte chunk aborts; returning 0 makes curl stop
    // with a write error, which classify replaces with tooLargeReason.
    if (sink->body.size() + qint64(length) > sink->maxBytes) {
        sink->abort = {sink->tooLargeReason,
                       QStringLiteral("%1 is larger than %2 bytes").arg(sink->url).arg(sink->maxBytes)};
        return 0;
    }
    sink->body.append(data, int(length));
    return length;
}

size_t headerLine(char* data, size_t size, size_t count, void* user)
{
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    const int colon = line.indexOf(':');
    // Header callbacks see the headers of every response, redirects included, so only the final
    // response's ETag is left.
    if (colon > 0 && line.left(colon).trimmed().toLower() == "etag")
        *static_cast<QByteArray*>(user) = line.mid(colon + 1).trimmed();
    else if (line.startsWith("HTTP/"))
        static_cast<QByteArray*>(user)->clear(); // a new response (after a redirect)
    return length;
}

// Where the part of a 206 answer begins ("Content-Range: bytes START-END/TOTAL"); -1
// when the header is missing or malformed.
qint64 partStart(CURL* handle)
{
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return -1;
    const QByteArray value = QByteArray(header->value).trimmed();
    if (!value.startsWith("bytes "))
        return -1;
    bool ok = false;
    // For "bytes 100-199/200" the text between the prefix and the first dash parses to 100.
    const qint64 start = value.mid(6, value.indexOf('-') - 6).toLongLong(&ok);
    return ok ? start : -1;
}

// State shared between getBlob and writeBlob for one attempt; offset moves forward with each
// write, and getBlob reads it back when the attempt ends.
struct BlobSink {
    CURL* handle = nullptr;
    int fd = -1;
    qint64 offset = 0;   // where the file ends now
    qint64 size = 0;     // the blob's size in the manifest
    qint64 requestedFrom = 0;
    bool started = false;
    bool wrongPart = false;
    qint64 received = 0;
    QString url;
    QString path;
    Abort abort;
};

size_t writeBlob(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BlobSink*>(user);
    const size_t length = size * count;
    const long status = responseCode(sink->handle);
    // Error pages are not kept; a 416 is seen once the transfer is over.
    if (status >= 300)
        return length;
    // The first chunk comes after the headers, so each attempt checks its status and Content-Range
    // here, once.
    if (!sink->started) {
        sink->started = true;
        // A part that does not continue the file: ended here and fetched whole.
        if (status == 206 && partStart(sink->handle) != sink->requestedFrom) {
            sink->wrongPart = true;
            return 0;
        }
        // A 200 to a request for the rest is the whole file: start again.
        if (status == 200 && sink->offset > 0) {
            // With 500 bytes kept, a Range of 500- sent and a 200 answer, the file is cut to zero
            // and the body is written from offset 0.
            if (::ftruncate(sink->fd, 0) != 0) {
                sink->abort = {QStringLiteral("disk"), QStringLiteral("%1: %2").arg(sink->path, errnoText(errno))};
                return 0;
            }
            sink->offset = 0;
        }
    }
    sink->received += qint64(length);
    // Nothing is written past the manifest's size, so the partial file never grows beyond it; the
    // "hash" reason makes getBlob delete the file.
    if (sink->offset + qint64(length) > sink->size) {
        sink->abort = {QStringLiteral("hash"),
                       QStringLiteral("%1 sends more than the %2 bytes the manifest gives").arg(sink->url).arg(sink->size)};
        return 0;
    }
    size_t done = 0;
    // pwrite may write less than asked; the loop retries interrupted calls and writes the rest at
    // the advanced offset.
    while (done < length) {
        const ssize_t put = ::pwrite(sink->fd, data + done, length - done, off_t(sink->offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            sink->abort = {QStringLiteral("disk"), QStringLiteral("%1: %2").arg(sink->path, errnoText(errno))};
            return 0;
        }
        done += size_t(put);
        sink->offset += put;
    }
    return length;
}

} // namespace

Fetcher::Fetcher(FetchOptions options)
    : m_options(std::move(options))
{
}

// An empty ifNoneMatch sends no conditional header.
DocumentResult Fetcher::getDocument(const QString& url, const QByteArray& ifNoneMatch, qint64 maxBytes,
                                    const QString& tooLargeReason)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Easy handle = newHandle(m_options, url, errorBuffer);
    DocumentSink sink;
    sink.handle = handle.get();
    sink.maxBytes = maxBytes;
    sink.url = url;
    sink.tooLargeReason = tooLargeReason;
    DocumentResult result;
    HeaderList headers;
    if (!ifNoneMatch.isEmpty()) {
        headers.reset(curl_slist_append(nullptr, ("If-None-Match: " + ifNoneMatch).constData()));
    }
    // When there is no header the list is null, which sets no custom headers.
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, writeDocument);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, headerLine);
    // The ETag goes straight into the result and is kept even when the transfer fails.
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &result.etag);
    const CURLcode code = curl_easy_perform(handle.get());
    result.failure = classify(handle.get(), code, errorBuffer, url, sink.abort);
    result.status = responseCode(handle.get());
    // Only 200 and 304 count as success; a 304 has no body, so body stays empty.
    if (!result.failure.failed() && result.status != 200 && result.status != 304) {
        result.failure = {QStringLiteral("http"), QStringLiteral("%1 answered HTTP %2").arg(url).arg(result.status)};
    }
    // On failure any part of the body already read is dropped.
    if (!result.failure.failed())
        result.body = sink.body;
    return result;
}

BlobResult Fetcher::getBlob(const QString& url, const QString& partialPath, qint64 size)
{
    BlobResult result;
    const QByteArray path = QFile::encodeName(partialPath);
    // Written at offsets, so not through safefile::openForAppend; a link is refused and a
    // FIFO or device is not blocked on, then refused below.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        result.failure = {QStringLiteral("disk"), QStringLiteral("%1: %2").arg(partialPath, errnoText(errno))};
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString what = QStringLiteral("it is %1, not a regular file").arg(safefile::describeMode(info.st_mode));
        ::close(fd);
        result.failure = {QStringLiteral("disk"), QStringLiteral("%1: %2").arg(partialPath, what)};
        return result;
    }
    // The file's length is where the download resumes: 300 bytes kept for a 1000-byte blob resumes
    // at 300.
    qint64 offset = info.st_size;
    // Longer than the blob can be: not the start of it.
    if (offset > size) {
        (void)::ftruncate(fd, 0);
        offset = 0;
    }
    result.resumedFrom = offset;
    // At most two attempts: a second happens only when the server cannot continue from the offset,
    // and it starts from zero, so it cannot cause a further retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (offset == size)
            break; // all there; the caller checks it
        char errorBuffer[CURL_ERROR_SIZE] = {};
        Easy handle = newHandle(m_options, url, errorBuffer);
        BlobSink sink;
        sink.handle = handle.get();
        sink.fd = fd;
        sink.offset = offset;
        sink.size = size;
        sink.requestedFrom = offset;
        sink.url = url;
        sink.path = partialPath;
        if (offset > 0) {
            const QByteArray range = QByteArray::number(offset) + '-';
            curl_easy_setopt(handle.get(), CURLOPT_RANGE, range.constData());
        }
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, writeBlob);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl_easy_perform(handle.get());
        // Counts the bytes from every attempt, including those thrown away by a restart.
        result.received += sink.received;
        offset = sink.offset;
        // Only when a range was asked for; for a fetch from zero, a 416 falls through to classify
        // and becomes an http failure.
        if (sink.requestedFrom > 0 && (sink.wrongPart || responseCode(handle.get()) == 416)) {
            // The server cannot continue this file: drop it and fetch the whole.
            (void)::ftruncate(fd, 0);
            offset = 0;
            result.resumedFrom = 0;
            continue;
        }
        result.failure = classify(handle.get(), code, errorBuffer, url, sink.abort);
        // A final 3xx, which classify does not count as a failure, is one here.
        if (!result.failure.failed() && responseCode(handle.get()) >= 300) {
            result.failure = {QStringLiteral("http"),
                              QStringLiteral("%1 answered HTTP %2").arg(url).arg(responseCode(handle.get()))};
        }
        break;
    }
    // A transfer that ended without error but short is still reported as truncated, and the bytes
    // kept stay for the next resume.
    if (!result.failure.failed() && offset < size) {
        result.failure = {QStringLiteral("truncated"),
                          QStringLiteral("%1 ended after %2 of %3 bytes").arg(url).arg(offset).arg(size)};
    }
    // "hash" means the server sent more than the blob's size; the file is emptied before closing
    // and unlinked after it, so no later resume builds on it.
    if (result.failure.reason == QLatin1String("hash"))
        (void)::ftruncate(fd, 0);
    // fsync runs only on success, so a blob reported whole is on disk before the caller checks it.
    if (!result.failure.failed() && ::fsync(fd) != 0)
        result.failure = {QStringLiteral("disk"), QStringLiteral("%1: %2").arg(partialPath, errnoText(errno))};
    ::close(fd);
    if (result.failure.reason == QLatin1String("hash"))
        ::unlink(path.constData());
    return result;
}

