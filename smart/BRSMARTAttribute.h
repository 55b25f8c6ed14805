/*
 * Carries what was read from one table line as plain values, with setters for code that parses and
 * getters for code that judges or prints. The setters check nothing, and no field is derived from
 * another. Texts are optional, so a column that was not set differs from an empty one; numbers
 * start at 0 and cannot show that difference.
 */
#pragma once

#include <QString>

#include <optional>

// One line of the attribute table (or of the NVMe health log).
class BRSMARTAttribute {
public:
    int getIDNumber() const { return idNumber_; }
    void setIDNumber(int v) { idNumber_ = v; }
    quint32 getFlag() const { return flag_; }
    void setFlag(quint32 v) { flag_ = v; }
    qint64 getValue() const { return value_; }
    void setValue(qint64 v) { value_ = v; }
    qint64 getWorst() const { return worst_; }
    void setWorst(qint64 v) { worst_ = v; }
    qint64 getThresh() const { return thresh_; }
    void setThresh(qint64 v) { thresh_ = v; }
    std::optional<QString> getType() const { return type_; }
    void setType(const QString& v) { type_ = v; }
    std::optional<QString> getUpdated() const { return updated_; }
    void setUpdated(const QString& v) { updated_ = v; }
    // Takes the WHEN_FAILED constants below; a fresh object holds 0, which is kNotRead.
    int getFailed() const { return failed_; }
    void setFailed(int v) { failed_ = v; }
    // Zero may be a real count: BRSMARTDrive::readRawAttribute returns -1 when the attribute is
    // absent.
    qint64 getRaw() const { return raw_; }
    void setRaw(qint64 v) { raw_ = v; }
    std::optional<QString> getName() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    qint64 getMin() const { return min_; }
    void setMin(qint64 v) { min_ = v; }
    qint64 getMax() const { return max_; }
    void setMax(qint64 v) { max_ = v; }
    bool getTemperatureAvailable() const { return temperatureAvailable_; }
    void setTemperatureAvailable(bool v) { temperatureAvailable_ = v; }
    std::optional<QString> nvmeValue() const { return nvmeValue_; }
    void setNvmeValue(const QString& v) { nvmeValue_ = v; }

    // One line of the drive report.
    QString description() const;

    // WHEN_FAILED states.
    static constexpr int kNotRead = 0, kNever = 1, kFailingNow = 2, kInThePast = 3;

private:
    // The key by which BRSMARTDrive::readRawAttribute finds a line, e.g. 9 or 194.
    int idNumber_ = 0;
    quint32 flag_ = 0;
    qint64 value_ = 0;
    qint64 worst_ = 0;
    qint64 thresh_ = 0;
    std::optional<QString> type_;
    std::optional<QString> updated_;
    int failed_ = 0;
    qint64 raw_ = 0;
    std::optional<QString> name_;
    qint64 min_ = 0;
    qint64 max_ = 0;
    bool temperatureAvailable_ = false;
    std::optional<QString> nvmeValue_;
};
