// Refusing to install over a newer Kestrokit.
#pragma once

class ValidationLog;

constexpr unsigned INSTALLED_VERSION_PATH_SIZE = 5120;

/// Reads <folder>lib/kestrokit.txt. Returns false, after five lines in the
/// `log` (nullptr: no log), when it names a newer version than this installer's;
/// true otherwise, including when the file is missing or holds no number.
bool downgrade_guard(ValidationLog* log, const char* folder);
