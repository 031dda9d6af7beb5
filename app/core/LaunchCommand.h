// The argument list of the external application started on an incoming call. The template is split into
// arguments first, then the caller's number and name are put inside single arguments, so whatever the caller
// sends reaches the program as literal text; no shell is ever involved. Pure functions.
#pragma once

#include <QString>
#include <QStringList>

namespace launchcommand {

// `templ` is split like a command line (double quotes group, a doubled quote is a literal one). An argument
// that was only a placeholder and became empty is left out. The "-n --args" prefix that older settings carry
// (it belonged to another platform's launcher) is dropped.
QStringList arguments(const QString& templ, const QString& number, const QString& name);

}  // namespace launchcommand
