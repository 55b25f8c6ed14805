/*
 * Holds the entries of a drive's ATA error log as plain records. An entry carries register values,
 * two numeric error codes, a sector count with an address, and the commands that led up to the
 * error. Setters store what they are given without a range check. Numbers start at zero, so an
 * unset number looks the same as a real zero, while texts that may be missing are optional. An
 * entry's report text is built from its own fields followed by the text of its commands, in list
 * order.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>

// One command that led to a logged error.
class BRSMARTErrorCommand {
public:
    quint32 getRegisterCR() const { return cr_; }
    void setRegisterCR(quint32 v) { cr_ = v; }
    quint32 getRegisterFR() const { return fr_; }
    void setRegisterFR(quint32 v) { fr_ = v; }
    quint32 getRegisterSC() const { return sc_; }
    void setRegisterSC(quint32 v) { sc_ = v; }
    quint32 getRegisterSN() const { return sn_; }
    void setRegisterSN(quint32 v) { sn_ = v; }
    quint32 getRegisterCL() const { return cl_; }
    void setRegisterCL(quint32 v) { cl_ = v; }
    quint32 getRegisterCH() const { return ch_; }
    void setRegisterCH(quint32 v) { ch_ = v; }
    quint32 getRegisterDH() const { return dh_; }
    void setRegisterDH(quint32 v) { dh_ = v; }
    quint32 getRegisterDC() const { return dc_; }
    void setRegisterDC(quint32 v) { dc_ = v; }
    std::optional<QString> getPowerUpTime() const { return powerUpTime_; }
    void setPowerUpTime(const QString& v) { powerUpTime_ = v; }
    std::optional<QString> getCommand() const { return command_; }
    void setCommand(const QString& v) { command_ = v; }

    // One report row: the eight registers in hexadecimal, then the two texts, ending in a line
    // feed. The caller adds the indent.
    QString description() const;

private:
    quint32 cr_ = 0, fr_ = 0, sc_ = 0, sn_ = 0, cl_ = 0, ch_ = 0, dh_ = 0, dc_ = 0;
    std::optional<QString> powerUpTime_;
    std::optional<QString> command_;
};

// One entry of the drive's ATA error log.
class BRSMARTErrorLog {
public:
    int getNumber() const { return number_; }
    void setNumber(int v) { number_ = v; }
    int getTime() const { return time_; }
    void setTime(int v) { time_ = v; }
    std::optional<QString> getActivity() const { return activity_; }
    void setActivity(const QString& v) { activity_ = v; }
    quint32 getRegisterER() const { return er_; }
    void setRegisterER(quint32 v) { er_ = v; }
    quint32 getRegisterST() const { return st_; }
    void setRegisterST(quint32 v) { st_ = v; }
    quint32 getRegisterSC() const { return sc_; }
    void setRegisterSC(quint32 v) { sc_ = v; }
    quint32 getRegisterSN() const { return sn_; }
    void setRegisterSN(quint32 v) { sn_ = v; }
    quint32 getRegisterCL() const { return cl_; }
    void setRegisterCL(quint32 v) { cl_ = v; }
    quint32 getRegisterCH() const { return ch_; }
    void setRegisterCH(quint32 v) { ch_ = v; }
    quint32 getRegisterDH() const { return dh_; }
    void setRegisterDH(quint32 v) { dh_ = v; }
    void setError1(int v) { error1_ = v; }
    void setError2(int v) { error2_ = v; }
    int error1Code() const { return error1_; }
    int error2Code() const { return error2_; }
    // The text is worked out from the stored code on each call, so it follows a later setError1()
    // without further work.
    QString getError1() const { return errorTypeToString(error1_); }
    QString getError2() const { return errorTypeToString(error2_); }
    int getSectors() const { return sectors_; }
    void setSectors(int v) { sectors_ = v; }
    qint64 getLBA() const { return lba_; }
    void setLBA(qint64 v) { lba_ = v; }
    // Replaces the whole list. Order matters: the report prints the commands as stored, and
    // getLastErrorCommand() depends on which one comes first.
    void setErrorCommands(const QList<BRSMARTErrorCommand>& v) { commands_ = v; }
    QList<BRSMARTErrorCommand> getErrorCommands() const { return commands_; }
    // The command of the first command line; nothing when the entry has none.
    std::optional<QString> getLastErrorCommand() const;

    // Error type of a description: the first abbreviation found decides.
    static int parseErrorType(const QString& description);
    static QString errorTypeToString(int code);

    QString description() const;

private:
    int number_ = 0;
    int time_ = 0;
    std::optional<QString> activity_;
    quint32 er_ = 0, st_ = 0, sc_ = 0, sn_ = 0, cl_ = 0, ch_ = 0, dh_ = 0;
    int error1_ = 0;
    // Zero or less means there is no second error, and the report then names only the first.
    int error2_ = 0;
    // Below 1, the report leaves out both the sector count and the address, whatever lba_ holds.
    int sectors_ = 0;
    qint64 lba_ = 0;
    QList<BRSMARTErrorCommand> commands_;
};
