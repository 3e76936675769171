/*
 * Splits an install run into short batches and words the message for a failed one, with no window
 * involved. The caller owns the position: after MORE it passes the same variable again, and the
 * next batch goes on from there.
 */
#include "install_logic.h"

BatchResult place_batch(int& position, int count, const std::uint32_t* sizes,
                        const std::function<bool(int index)>& place) {
  int placed = 0;
  long bytes = 0;
  for (;;) {
    // Entries are placed before the end is checked, so position must be below count on entry. On
    // failure it still names the entry that failed.
    if (!place(position)) return BatchResult::FAILED;
    ++position;
    ++placed;
    if (position >= count) return BatchResult::DONE;
    bytes += static_cast<long>(sizes[position]);
    if (bytes > BATCH_BYTES_MAX || placed > BATCH_ENTRIES_MAX - 1) return BatchResult::MORE;
  }
}

std::string compose_error_text(bool root, const char* error, bool antivirus) {
  // Copies the message, which must not be null, so the advice can grow behind it.
  std::string text = error;
  if (root)
    text +=
        "\n\nThe files or directories may have write permissions blocked or may be stored on a read-only "
        "disc or network drive.  Please try installing on a fresh copy of Arduino in your directory.\n";
  else
    text +=
        "\n\nYou may need to run this installer as root for access to install all files.  To run as "
        "root, type:\n\n sudo ./kestrokit\n";
  text +=
      "\nPlease make sure you do not have a copy of Arduino running, as this can block writing to certain "
      "files.\n";
  if (antivirus)
    text +=
        "\nAnti-virus software can sometimes falsely interfere with writing this type of file.  If you are "
        "running an anti-virus program, you may need to temporarily disable it.\n";
  // The advice comes last, so a long error keeps its own words and loses
  // the hints' ends.
  if (text.size() > INSTALL_ERROR_SIZE - 1) text.resize(INSTALL_ERROR_SIZE - 1);
  return text;
}
