#pragma once

#include <QString>

#include <optional>

// One entry of the drive's self-test log.
class BRSMARTSelfTestLog {
public:
    int getNumber() const { return number_; }
    void setNumber(int v) { number_ = v; }
    std::optional<QString> getType() const { return type_; }
    void setType(const QString& v) { type_ = v; }
    std::optional<QString> getStatus() const { return status_; }
    void setStatus(const QString& v) { status_ = v; }
    int getRemaining() const { return remaining_; }
    void setRemaining(int v) { remaining_ = v; }
    int getLifetime() const { return lifetime_; }
    void setLifetime(int v) { lifetime_ = v; }
    int getLBA() const { return lba_; }
    void setLBA(int v) { lba_ = v; }

    // Fills an unset type or status with "Unknown type", as the report shows it.
    QString description();

private:
    int number_ = 0;
    std::optional<QString> type_;
    std::optional<QString> status_;
    int remaining_ = 0;
    int lifetime_ = 0;
    int lba_ = 0;
};
