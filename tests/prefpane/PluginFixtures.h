/*
 * Builds plug-in test data on disk under a root folder chosen by the caller. Option dictionaries
 * are assembled in memory first, then written into a descriptor under "Plugins", with an optional
 * shell script beside it, while the stored values go to a separate property list under
 * "PluginSupport". The two sides meet only through the storage path and key held in each option,
 * so these must match the settings file and its keys. Nothing is kept between calls; the files are
 * the whole result.
 */
#pragma once

#include "PropertyList.h"
#include "TestSupport.h"

#include <QFileInfo>

// A plug-in with an option of every kind, its visibility and settings file, and a validation
// program written as a shell script.
namespace pluginfixtures {

// Builds one entry for the descriptor's option list. The storage path and key only say where the
// value lives; the value itself has to be written separately, as writeEveryKind does.
inline QVariantMap option(const QString& type, const QString& title, const QString& path, const QString& key,
                          const QVariant& value = {}, const QString& hint = {}, const QString& url = {})
{
    QVariantMap settingType{{QStringLiteral("Type"), type}};
    // An invalid QVariant, which is what the default {} gives, leaves "Value" out altogether. An
    // empty string or a zero is still a valid QVariant and would be written.
    if (value.isValid())
        settingType.insert(QStringLiteral("Value"), value);
    QVariantMap dictionary{{QStringLiteral("SettingType"), settingType},
                           {QStringLiteral("SettingTitle"), title},
                           {QStringLiteral("SettingStoragePath"), path},
                           {QStringLiteral("SettingStorageKey"), key}};
    // An empty hint or URL leaves its key out, so the descriptor has no entry for it rather than
    // an empty string.
    if (!hint.isEmpty())
        dictionary.insert(QStringLiteral("SettingTitleHint"), hint);
    if (!url.isEmpty())
        dictionary.insert(QStringLiteral("SettingDetailsURL"), url);
    return dictionary;
}

// Writes "<root>/Plugins/<fileName>.plist" and, when script is not empty, "<fileName>.sh" beside it
// (mode 0755) as the descriptor's program.
inline void writePlugin(const QString& root, const QString& fileName, const QString& name,
                        const QVariantList& options, const QByteArray& script = {})
{
    // fileName has no extension and may contain a subfolder: "group/probe" gives
    // "<root>/Plugins/group/probe", to which each suffix is added.
    const QString base = root + QStringLiteral("/Plugins/") + fileName;
    // Creates the parent of base, not just "Plugins", so that a subfolder in fileName exists
    // before the files are written.
    QDir().mkpath(QFileInfo(base).path());
    QVariantMap descriptor{{QStringLiteral("PluginName"), name}, {QStringLiteral("PluginOptions"), options}};
    if (!script.isEmpty()) {
        writeText(base + QStringLiteral(".sh"), "#!/bin/sh\n" + script);
        // The mode is set after the write because the file must exist by then.
        QFile::setPermissions(base + QStringLiteral(".sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Only the bare file name goes in, without any folder: "group/probe" becomes "probe.sh".
        // Whoever runs it must resolve it against the descriptor's folder.
        descriptor.insert(QStringLiteral("ProgramArguments"),
                          QStringList{QFileInfo(fileName).fileName() + QStringLiteral(".sh")});
    }
    // Written last so that the descriptor includes ProgramArguments when there is a script. With
    // an empty script the key is absent.
    orvane::plist::writeFile(base + QStringLiteral(".plist"), descriptor);
}

// Only builds the path and creates nothing. For "sample_probe" it gives
// "<root>/PluginSupport/sample_probe_settings.plist".
inline QString settingsFile(const QString& root, const QString& fileName)
{
    return root + QStringLiteral("/PluginSupport/") + fileName + QStringLiteral("_settings.plist");
}

// "sample_probe": one option of each of the 13 kinds, all stored in its visibility file.
inline void writeEveryKind(const QString& root, const QByteArray& script = "echo '0,Settings OK'")
{
    using orvane::plist::writeFile;
    // The same path goes into each option and into the final write, which keeps the descriptor and
    // the stored values together.
    const QString file = settingsFile(root, QStringLiteral("sample_probe"));
    const QString longHint = QStringLiteral(
        "Checked at every run of the client: a long explanation that needs more than one line to say what "
        "the option does and why it matters to the plug-in's results");
    // Checkbox appears twice, as "Positive" and as "Negative"; in the second, the title "Quiet
    // mode" and the key "Loud" have opposite senses. The last two options use the key "none",
    // which has no stored value below.
    const QVariantList options{
        option(QStringLiteral("Checkbox"), QStringLiteral("Watch the disks"), file, QStringLiteral("Watch"),
               QStringLiteral("Positive"), QStringLiteral("Report each disk that fails")),
        option(QStringLiteral("Checkbox"), QStringLiteral("Quiet mode"), file, QStringLiteral("Loud"),
               QStringLiteral("Negative"), {}, QStringLiteral("https://example.org/quiet")),
        option(QStringLiteral("Checkboxes"), QStringLiteral("Days"), file, QStringLiteral("Days"), {},
               QStringLiteral("Days on which the check runs")),
        option(QStringLiteral("FilePicker"), QStringLiteral("Log file"), file, QStringLiteral("LogFile")),
        option(QStringLiteral("FolderPicker"), QStringLiteral("Work folder"), file,
               QStringLiteral("WorkFolder")),
        option(QStringLiteral("FileArray"), QStringLiteral("Files to watch"), file, QStringLiteral("Files")),
        option(QStringLiteral("FolderArray"), QStringLiteral("Folders to watch"), file,
               QStringLiteral("Folders"), {}, longHint),
        option(QStringLiteral("NumberPicker"), QStringLiteral("Interval (minutes)"), file,
               QStringLiteral("Interval"), QStringLiteral("0-60,5")),
        option(QStringLiteral("PopUpMenu"), QStringLiteral("Level"), file, QStringLiteral("Level"),
               QVariantList{QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")}),
        option(QStringLiteral("TextField"), QStringLiteral("Server"), file, QStringLiteral("Server"), 8, {},
               QStringLiteral("http://example.org/server")),
        option(QStringLiteral("UsernameField"), QStringLiteral("User"), file, QStringLiteral("User")),
        option(QStringLiteral("PasswordField"), QStringLiteral("Password"), file, QStringLiteral("Password")),
        option(QStringLiteral("DisplayOnly"), QStringLiteral("Version 2.1"), file, QStringLiteral("none"), {},
               QStringLiteral("Read-only information")),
        option(QStringLiteral("PluginValidation"), QStringLiteral("Check the settings"), file,
               QStringLiteral("none")),
    };
    // Passing an empty script here gives a plug-in without a program; the default argument
    // supplies one that prints a single line.
    writePlugin(root, QStringLiteral("sample_probe"), QStringLiteral("Sample Probe"), options, script);
    // Apart from PrefPaneVisibility, which belongs to no option, each key here must match an
    // option's key above. The types differ on purpose by kind: booleans, a map of days, string
    // lists, integers and strings. "/Users/a" comes before "/Users/B", an order that a
    // case-sensitive sort would reverse.
    writeFile(file, QVariantMap{
                        {QStringLiteral("PrefPaneVisibility"), true},
                        {QStringLiteral("Watch"), true},
                        {QStringLiteral("Loud"), false},
                        {QStringLiteral("Days"),
                         QVariantMap{{QStringLiteral("Monday"), true}, {QStringLiteral("Sunday"), false}}},
                        {QStringLiteral("LogFile"), QStringLiteral("/var/log/probe.log")},
                        {QStringLiteral("WorkFolder"), QStringLiteral("/srv/probe")},
                        {QStringLiteral("Files"),
                         QStringList{QStringLiteral("Add a new entry"), QStringLiteral("/etc/hosts")}},
                        {QStringLiteral("Folders"),
                         QStringList{QStringLiteral("Add a new entry"), QStringLiteral("/Users/a"),
                                     QStringLiteral("/Users/B")}},
                        {QStringLiteral("Interval"), 15},
                        {QStringLiteral("Level"), 2},
                        {QStringLiteral("Server"), QStringLiteral("mon-01")},
                        {QStringLiteral("User"), QStringLiteral("probe")},
                        {QStringLiteral("Password"), QStringLiteral("secret")},
                    });
}

} // namespace pluginfixtures
