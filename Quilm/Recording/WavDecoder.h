#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <optional>

/** @brief Reads mono 16-bit PCM WAV files back as floats (stored value / 32768). */
class WavDecoder
{
public:
    WavDecoder() = delete;

    struct Error
    {
        enum class Kind {
            UnsupportedFormat,
            FileNotFound,
            InvalidHeader,
            /** @brief The file exists but could not be read. */
            ReadFailed,
        };
        Kind kind = Kind::InvalidHeader;
        /** @brief "not PCM", "not mono" or "not 16-bit" for an unsupported format; the system's text for a read failure. */
        QString detail;

        /** @brief "Unsupported format: not mono", "Audio file not found", "Invalid WAV header", ... */
        [[nodiscard]] QString description() const;
    };

    struct Header
    {
        /** @brief Byte offset of the first sample. */
        qint64 headerSize = 0;
        /** @brief Samples the data chunk's size field claims (may differ from what the file holds). */
        qint64 totalSamples = 0;
    };

    /** @brief Every whole sample after the data chunk header, to the end of the file (size fields ignored). */
    [[nodiscard]] static std::optional<QVector<float>> decode(const QString &path, Error *error = nullptr);

    /** @brief Header of a file already in memory. The chunk walk ends on any input. */
    [[nodiscard]] static std::optional<Header> parseHeader(const QByteArray &bytes, Error *error = nullptr);

    /** @brief Samples between two byte offsets; stops at the last whole sample. */
    [[nodiscard]] static QVector<float> extractSamples(const QByteArray &bytes, qint64 startByte, qint64 endByte);

    /**
     * @brief Header of a file on disk and the number of whole samples it holds, reading only the
     * header region, so long files can be processed in windows.
     */
    [[nodiscard]] static std::optional<Header> inspect(const QString &path, qint64 *availableSamples = nullptr,
                                                      Error *error = nullptr);

    /** @brief Up to @p count samples from sample @p first on (fewer at the end of the file). */
    [[nodiscard]] static std::optional<QVector<float>> decodeRange(const QString &path, qint64 first, qint64 count,
                                                                   Error *error = nullptr);
};
