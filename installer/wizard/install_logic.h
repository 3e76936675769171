// The install run's rules that need no window: how entries are grouped into
// batches between redraws, and the error text shown when a run fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr int BATCH_ENTRIES_MAX = 25;
constexpr long BATCH_BYTES_MAX = 999'999;
constexpr std::size_t INSTALL_ERROR_SIZE = 1024;

enum class BatchResult { FAILED, MORE, DONE };

/// Places one batch, starting at `position` and advancing it: at least one
/// entry, at most 25, and no entry after the first that would bring the
/// batch's total above 999,999 bytes. `place` places one entry, false when
/// it failed.
BatchResult place_batch(int& position, int count, const std::uint32_t* sizes,
                        const std::function<bool(int index)>& place);

/// The failure text: the run's error message with advice on permissions,
/// a running Arduino and, when the hint flag is set, anti-virus software.
/// `root` picks the advice for a run as the superuser. Cut at 1023
/// characters (INSTALL_ERROR_SIZE - 1).
std::string compose_error_text(bool root, const char* error, bool antivirus);
