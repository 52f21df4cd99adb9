/*
 * Holds the fixed sentences a removal shows its owner, so that code returns a constant and tests
 * compare against the same one. The constants are plain character pointers; returned through
 * std::unexpected, they convert to the std::string error of the caller's result. Sentences that
 * send the owner to repair the installation share one prefix, and the others carry their own
 * advice.
 */
#pragma once
// The removal's owner-facing sentences, each in one place.

#include "gateway/mutation_lease.h"

#include <string>

namespace quillmere::removal {

// The one sentence for every lock, identity or file uncertainty.
inline std::string gateway_uncertain() { return gateway::mutation_admission_uncertain(); }

// Adjacent string literals are joined at compile time, so what follows the macro must be a literal
// too, and the prefix needs its trailing space. The macro is undefined after its last use to keep
// it out of including files.
#define QM_REPAIR "Repair or update Quillmere before removing it. "
// Given when the daemon was found other than through the installation record, for example through
// an environment variable.
inline constexpr char const* kWorkerNotVerified = QM_REPAIR "Its installed removal worker couldn't be verified.";
inline constexpr char const* kRecordMissing = QM_REPAIR "Its installation record is missing.";
inline constexpr char const* kRecordTooOld = QM_REPAIR "Its installation record is too old.";
inline constexpr char const* kWorkerMissing = QM_REPAIR "Its installed removal worker is missing.";
// Stands for a changed place or kind: a relative or different path, or something that isn't a
// regular file. Changed bytes get kWorkerContentChanged.
inline constexpr char const* kInstalledWorkerChanged = QM_REPAIR "Its installed removal worker changed.";
inline constexpr char const* kNoWorkerIdentity = QM_REPAIR "Its installation record has no worker identity.";
inline constexpr char const* kIdentityFormat = QM_REPAIR "Its worker identity format is unsupported.";
inline constexpr char const* kWorkerUnreadable = QM_REPAIR "Its installed removal worker can't be read.";
inline constexpr char const* kWorkerNotTrusted = QM_REPAIR "Its installed removal worker isn't trusted.";
inline constexpr char const* kRecordUnreadable = QM_REPAIR "Its installation record can't be read.";
inline constexpr char const* kRecordChanged = QM_REPAIR "Its installation record changed.";
inline constexpr char const* kRecordNotPrivate = QM_REPAIR "Its installation record isn't private.";
inline constexpr char const* kWorkerContentChanged =
    "Update or reinstall Quillmere from the official download before removing it. The removal tool that came with "
    "Quillmere has changed.";
inline constexpr char const* kSignatureUnverifiable = QM_REPAIR "Its removal worker signature can't be verified.";
// An unsigned file and one signed with another key both get this; a valid signature that names
// another signer gets kSignerNotQuillmere.
inline constexpr char const* kSignatureInvalid = QM_REPAIR "Its removal worker signature isn't valid.";
inline constexpr char const* kSignerUnverifiable = QM_REPAIR "Its removal worker identity can't be verified.";
inline constexpr char const* kSignerNotQuillmere = QM_REPAIR "Its removal worker identity isn't Quillmere.";
// For a worker that no longer matches its verified identity before copying starts; the next
// sentence is for a change noticed once the bytes are copied.
inline constexpr char const* kRemovalWorkerChanged = QM_REPAIR "Its removal worker changed.";
inline constexpr char const* kChangedWhilePrepared = QM_REPAIR "Its removal worker changed while it was prepared.";
inline constexpr char const* kCopyNotPrepared = "Quillmere couldn't prepare its trusted removal worker.";
inline constexpr char const* kCopyNotProtected = "Quillmere couldn't protect its trusted removal worker.";

inline constexpr char const* kWorkerUnavailable = QM_REPAIR "Its removal worker is unavailable.";
inline constexpr char const* kWorkerTooOld = QM_REPAIR "Its removal worker is too old.";
// Here the desktop is the side that is behind, so the advice is to update it, not to repair the
// installation.
inline constexpr char const* kWorkerNewerCheck =
    "Update Quillmere Desktop before removing it. The installed removal worker uses a newer safety check.";
inline constexpr char const* kWorkerInvalidCheck = QM_REPAIR "Its removal worker returned an invalid safety check.";
inline constexpr char const* kWorkerCheckMismatch = QM_REPAIR "Its removal worker safety check didn't match.";
inline constexpr char const* kWorkerPlanChanged = QM_REPAIR "Its removal worker plan changed.";
#undef QM_REPAIR

inline constexpr char const* kReportNotPrepared = "Quillmere couldn't prepare the removal report. Please try again.";
inline constexpr char const* kReportNotSaved = "Quillmere couldn't save the removal report. Please try again.";
inline constexpr char const* kClockUnreadable = "Quillmere couldn't read the removal clock. Please try again.";
inline constexpr char const* kOwnerUnverified = "Quillmere couldn't verify its removal owner. Please try again.";
// Reports progress, unlike the refusals around it.
inline constexpr char const* kRemovalStarted =
    "Removal has started. Quillmere will close while it continues. The final report will be saved on this device.";

inline constexpr char const* kChooseMode = "Choose Remove or Erase everything.";
inline constexpr char const* kPlanNotPrepared = "Quillmere couldn't prepare the removal plan. Please try again.";
inline constexpr char const* kPreviewFirst = "Preview the current removal plan before continuing.";

}
