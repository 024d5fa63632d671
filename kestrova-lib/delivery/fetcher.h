// HTTP(S) transfers of the sync, over libcurl: small documents into memory (the manifest
// and its signature, with If-None-Match), blobs into a file that an interrupted transfer
// resumes. Each call is synchronous and uses one easy handle of its own; a failure comes
// back with the reason the sync reports ("network", "tls", "clock", "http", "truncated",
// "hash", "manifest", "disk") and a message naming the URL.
#pragma once

#include <QByteArray>
#include <QString>

struct FetchOptions {
    // A pinned CA bundle; empty for the system's.
    QString caFile;
    // Bytes per second at most; 0 for no cap.
    qint64 rateBytesPerSecond = 0;
    int connectTimeoutSeconds = 15;
    // A transfer slower than 1 byte/s for this long is ended.
    int lowSpeedSeconds = 60;
    QByteArray userAgent;
};

struct FetchFailure {
    QString reason; // empty when the transfer worked
    QString message;
    bool failed() const { return !reason.isEmpty(); }
};

struct DocumentResult {
    FetchFailure failure;
    long status = 0; // 200, or 304 when the ETag matched
    QByteArray body;
    QByteArray etag;
};

struct BlobResult {
    FetchFailure failure;
    // Bytes that came over the network in this call.
    qint64 received = 0;
    // Where the transfer began: the size of the interrupted download it resumed, else 0.
    qint64 resumedFrom = 0;
};

class Fetcher {
public:
    explicit Fetcher(FetchOptions options);

    // GET of a document of at most maxBytes (a larger one fails with `tooLargeReason`).
    // With an ETag the request is conditional and a 304 comes back with an empty body.
    DocumentResult getDocument(const QString& url, const QByteArray& ifNoneMatch, qint64 maxBytes,
                               const QString& tooLargeReason);

    // GET of a blob of exactly `size` bytes into `partialPath`. What the file already
    // holds is kept and only the rest requested (Range); a 200 answer to that starts the
    // file again, a 416 (or a part that does not continue the file) drops it and asks
    // once more for the whole. Bytes beyond `size`
    // are never written: the transfer is ended ("hash"). A transfer that ends short
    // leaves the file for the next attempt ("truncated", or "network" when the
    // connection broke). The file's content is not checked here.
    BlobResult getBlob(const QString& url, const QString& partialPath, qint64 size);

private:
    FetchOptions m_options;
};

