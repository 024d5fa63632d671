// Files the viewer reads from content or writes for other programs, opened so that a
// planted link cannot redirect a write, a FIFO or device cannot block the thread that
// opens it, and a huge or endless file cannot fill memory. Every failure comes back with
// its reason as text (the errno's own words, or what the file is instead of a regular one).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace safefile {

// Mode of the files the viewer creates: its own and its group's to read.
constexpr mode_t kCreatedMode = 0640;

// What a stat mode is, for messages: "a FIFO", "a directory", "a symbolic link" ...
QString describeMode(mode_t mode);

// Reads a regular file whole. A final symbolic link is not followed, nothing blocks (a
// FIFO or device is refused, never read), and a file larger than maxBytes is refused
// unread. nullopt with the reason in `error`.
std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes, QString* error);

// Opens `relative` inside `folder` for reading without ever leaving the folder: no ".."
// past its root, no absolute or outside-pointing link anywhere on the way (links that
// stay inside are followed; on kernels without openat2 no link and no ".." at all), no
// FIFO or device. The descriptor (close-on-exec, blocking
// reads) of a regular file, or -1 with the reason. `size` gets the file's size.
int openBeneath(const QString& folder, const QString& relative, qint64* size, QString* error);

// Opens a regular file for appending, created with kCreatedMode when missing. A link at
// the path is refused rather than followed, and a FIFO or device is refused without
// blocking. The descriptor (close-on-exec, blocking writes; it also reads, so a writer can
// look at what the file ends with) or -1 with the reason.
int openForAppend(const QString& path, QString* error);

// Replaces the file at `path` with `data` in one step: written to a new temporary file in
// the same folder (created exclusively, so a planted link or FIFO at any name is never
// opened), given `mode` and the folder's group, then renamed over `path`. With `sync` the
// data is on disk before the rename, so a power cut leaves the old file or the new one,
// never a part. false with the reason.
bool replace(const QString& path, const QByteArray& data, mode_t mode, bool sync, QString* error);

// Writes all of `data` to `fd`, resuming after interruptions and short writes; on a
// failure (a full disk) the file is cut back to `restoreSize` when that is not negative,
// so no partial record stays behind. false with the errno's text.
bool writeAll(int fd, const QByteArray& data, off_t restoreSize, QString* error);

// Makes the names in the folder holding `path` durable (a new file, a rename): fsync of
// the folder. Errors are ignored; the data stays as durable as the file system makes it.
void syncFolderOf(const QString& path);

} // namespace safefile
