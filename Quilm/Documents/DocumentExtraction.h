#pragma once

#include "DocumentParser.h"

#include <QString>
#include <atomic>

/**
 * @brief A document's text read in a child process of its own, under limits of memory and time.
 *
 * A document is outside input, and a small one can make the PDF reader or the Markdown renderer
 * work for minutes and take gigabytes (form objects drawing each other, deep delimiter runs). The
 * child (this program started with childArgument) parses the file and sends the sections back; it
 * runs under an address-space limit (set by itself once started) and a processor-time limit, and is
 * ended when a page or section takes longer than stepTimeoutMs, when the whole document takes longer
 * than documentTimeoutMs, or when the run is cancelled. Its memory is the system's again as
 * soon as it ends.
 */
namespace DocumentExtraction {

/** @brief The first argument that makes the program a document reader (see childMain()). */
inline constexpr char childArgument[] = "--read-document";

/** @brief The most address space the reader may map beyond what the program maps to start. */
inline constexpr qint64 maxAddressSpaceBytes = qint64(1) << 30;
/** @brief The longest one page (or one Markdown section) may take. */
inline constexpr int stepTimeoutMs = 20'000;
/** @brief The most processor time one document may take, all pages together. */
inline constexpr int maxProcessorSeconds = 300;
/**
 * @brief The longest one document may take to read, all pages together: documents are indexed one
 * at a time, and one whose pages each stay under stepTimeoutMs must not hold the others for minutes.
 */
inline constexpr int documentTimeoutMs = 120'000;

/** @brief The bounds of time a reading runs under (the memory bound is the reader's own). */
struct Limits
{
    int stepTimeoutMs = DocumentExtraction::stepTimeoutMs;
    int documentTimeoutMs = DocumentExtraction::documentTimeoutMs;
    int processorSeconds = maxProcessorSeconds;
};
/** @brief Replaces the bounds of later readings (tests narrow them); the defaults are the product's. */
void setLimits(const Limits &limits);

/**
 * @brief The program started as the reader; none (the default) parses in this process, without
 * limits. The application sets its own executable.
 */
void setReaderProgram(const QString &program);

/**
 * @brief DocumentParser::parse() in the reader: the sections, the parser's own error, a refusal
 * naming the limit that was reached ("Import failed: ...": memory, processor time, the time of a
 * page or of the whole document), or the cancelled error once @p cancelled is set.
 * Blocks; for worker threads.
 */
[[nodiscard]] Result<ParsedDocument> extract(const QString &path, DocumentType type, const std::atomic_bool &cancelled,
                                             const Error &cancelledError);

/** @brief The reader's main: childArgument, the type's raw value, the path. Writes to stdout. */
int childMain(int argc, char **argv);

} // namespace DocumentExtraction
