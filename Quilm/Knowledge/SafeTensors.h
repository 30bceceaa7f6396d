#pragma once

#include "Result.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

/**
 * @brief A safetensors file mapped into memory. The header is checked as a whole before any tensor
 * is handed out: every entry needs a known dtype, a shape and byte range that agree, and a range
 * inside the file, so a truncated or damaged download is a load error, never a read past the end.
 */
class SafeTensorsFile
{
public:
    struct Tensor
    {
        QString dtype;  ///< "F32", "F16" or "BF16"
        QList<qint64> shape;
        const uchar *data = nullptr;
        qint64 bytes = 0;
    };

    [[nodiscard]] static Result<std::unique_ptr<SafeTensorsFile>> open(const QString &path);

    [[nodiscard]] bool contains(const QString &name) const { return m_tensors.contains(name); }
    [[nodiscard]] QList<QString> names() const { return m_tensors.keys(); }

    /**
     * @brief The tensor @p name as 32-bit floats with exactly @p shape; copied out of the mapping
     * (converted from F16/BF16), so the result stays valid after the file is closed.
     */
    [[nodiscard]] Result<std::vector<float>> floats(const QString &name, const QList<qint64> &shape) const;

    /** @brief The checked entry @p name, or nullptr; its data lives as long as this file. */
    [[nodiscard]] const Tensor *tensor(const QString &name) const;

    /** @brief Converts @p count elements of @p tensor from element @p first on into @p out. */
    static void toFloats(const Tensor &tensor, qint64 first, qint64 count, float *out);

private:
    SafeTensorsFile() = default;

    QFile m_file;
    uchar *m_map = nullptr;
    QHash<QString, Tensor> m_tensors;
};
