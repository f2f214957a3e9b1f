// TmainDlg's batch logic: the start-up handoff, the Convert handler with its
// per-file loop, progress, cancellation and the end of the batch. It owns the
// TImageIO that does every load and save and reaches the window and the
// platform only through the ports of app/ports.h.
//
// Failures are reported per file and the batch goes on: a file that is not
// recognised or from which nothing could be read, a target the batch may not
// write (another source, a target an earlier file wrote, a read-only file), a
// save that failed, and a load or save that raised. A damaged file that still
// decoded converts with a warning. When the batch runs to its end the window
// shows "Successful convert file(s)!" only when every file converted cleanly,
// otherwise a summary of what converted, warned and failed, and then ends; a
// "No" to a replace question keeps it open, as does nothing else.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/handoff.h"
#include "app/plan.h"
#include "app/ports.h"
#include "app/targets.h"
#include "imageio/imageio.h"

namespace pravik {

// What happened to one file.
enum class TFileStatus {
  Converted,
  Skipped,      // the output exists and the user kept it
  Refused,      // the target may not be written (another source, an earlier
                // file's target, read-only, a folder, not a file name)
  NotImage,     // no reader recognised the file
  ReadFailed,   // recognised, but nothing could be read
  WriteFailed,  // the writer failed
  Error,        // the load or the save raised (file cannot be opened or created ...)
  Stopped,      // Cancel or closing the window stopped this file
};

struct TFileResult {
  TFileStatus Status = TFileStatus::Converted;
  std::string Target;  // the output file (stem + extension)
  std::string Reason;  // why it failed, when known
  std::string Warning; // converted, but the source was damaged or not all of it was written
};

// The message box text for a failed file (name as listed), empty for
// Converted, Skipped and Stopped.
std::string FailureMessage(const std::string& name, const TFileResult& result);
// One line for logs: "<path>: <what happened> (<reason>)", or for a converted
// file with a warning "<path>: converted with a warning: <warning>"; empty
// when converted cleanly.
std::string FailureLine(const std::string& path, const TFileResult& result);

// Appends a warning to a file's list ("; " between them); an empty one adds
// nothing.
void AddWarning(std::string& warnings, const std::string& warning);

// The counts of a batch that ran to its end, and the warned files' lines.
struct TBatchSummary {
  int Total = 0, Converted = 0, Warned = 0, Failed = 0, Skipped = 0;
  std::vector<std::string> WarningLines;  // "<name>: <warning>"
  void Add(const std::string& name, const TFileResult& result);
  // "3 of 5 file(s) converted, 1 with a warning, 2 failed."
  std::string Text() const;
};

// What combining a batch into one document did.
struct TCombineResult {
  TFileResult Document;             // Target: the document's path
  std::vector<TFileResult> Inputs;  // one per source, in order; Converted: its frames are in the document
};

class TmainDlg {
 public:
  explicit TmainDlg(const TMainDlgPorts& ports);
  TmainDlg(const TmainDlg&) = delete;
  TmainDlg& operator=(const TmainDlg&) = delete;

  // Start-up half of the window's constructor: reads and empties the
  // clipboard, checks the icon boxes, installs AppException, parses the
  // handoff. Shows the window and returns true for a valid handoff; otherwise
  // requests termination and returns false (the window is never shown).
  bool ReadHandoff();
  // The same start-up for files given by their paths (the Linux window's
  // command line): checks the icon boxes, installs AppException, fills the
  // list and the folders and shows the window. Without files it requests
  // termination and returns false; the window is never shown.
  bool OpenFiles(const TFileSelection& selection);

  // ---- event handlers --------------------------------------------------------------------
  void btnConvertClick(void* Sender);
  void imgCvtProgress(void* Sender, int per);
  // May run on another thread than a running batch: it only sets the stop
  // flags there, and the ports it calls are the window's own.
  void btnCancelClick(void* Sender);
  void FormClose(void* Sender);
  void AppException();

  // ---- names and the replace check -------------------------------------------------------
  std::string StripExtension(const std::string& name) const;
  // Reads txtName anew on every call.
  std::string ApplyRenamePattern(const std::string& stem) const;
  // Appends the extension of the format selected now and asks ReplaceDeclined.
  bool TargetDeclined(const std::string& pathStem);
  // True when the file (or a link) exists and the user did not agree to
  // replace it.
  bool ReplaceDeclined(const std::string& path);

  // One file of a batch: the checks of its target (the plan, read-only, the
  // replace question), the load, the target format's parameters and the save.
  // A target whose extension depends on the image (Netpbm) is named and
  // checked after the load instead.
  // sourceFolder and outFolder are "" or end in a folder delimiter. Reports
  // nothing itself; the caller does.
  TFileResult ConvertFile(const std::string& sourceFolder, const std::string& name, const std::string& outFolder);

  // Every source (a path) into one document at target, in order, with every
  // frame of each; the format selected must hold several images. Pages are
  // written one at a time into a temporary file that becomes target only
  // when the document is complete. Without keepGoing the first source that
  // cannot be read stops the combine and nothing is written (the document's
  // reason names it); with it the document leaves out the sources that
  // failed.
  TCombineResult CombineFiles(const std::vector<std::string>& sources, const std::string& target, bool keepGoing);

  // How much of the running file (or combine) is done, 0..1, from the
  // running load's or save's per cent: loads and saves each take half of
  // every frame, every source of a combine an equal share.
  double FileFraction(int per) const;

  // ---- batch state -------------------------------------------------------------------------
  // Names in sourceDir; a name that carries its own folder (files from
  // several folders) is read from sourceDir + that path.
  std::vector<std::string> fileList;
  std::string sourceDir;
  std::string saveDir;
  bool isLoading = true;
  // Set by Cancel, which a window may run on another thread than the batch.
  std::atomic<bool> isStopped = false;
  // Start each file from a freshly defaulted record instead of what the
  // previous file left in it. The window keeps the record for the whole
  // batch (a reader's values steer the next writer); the command line sets
  // this so that each output depends on its own source only, whatever the
  // order or the number of parallel jobs.
  bool FreshRecordPerFile = false;
  // The batch's plan: which targets it may write. btnConvertClick makes one
  // per batch; the command line shares one between its jobs. Null: no checks
  // between the files.
  TBatchPlan* Plan = nullptr;
  // Damage is a failure, not a warning: a source that decoded only in part is
  // not written, and a save that warned is reported as failed.
  bool WarningsFail = false;
  // Hand the picture from reader to writer in bands of rows where both can
  // (see ConvertRows): a big picture then never sits in memory whole. Off:
  // every picture is loaded whole; the files written are the same.
  bool RowPipeline = true;
  // Where the batch's settings come from, read at the points the batch reads
  // them (the format and the pattern when a file starts, quality and icon
  // sizes before its save). Null: the window's controls. The command line
  // gives its options here and needs no stand-in controls.
  std::function<TBatchSettings()> Settings;
  // Asks whether the existing target (a full path) may be replaced; true
  // replaces. Null: the window's question box.
  std::function<bool(const std::string& target)> ConfirmReplace;

  TImageIO imgCvt;

 private:
  // Settings, or what the window's controls hold now.
  TBatchSettings CurrentSettings() const;
  // Runs a file's (or a combine's) load and save steps: a step that raises
  // fails result and drops an open document.
  void RunGuarded(TFileResult& result, const std::function<void()>& work);
  // With WarningsFail, a converted result with a warning becomes a failed
  // read (true then).
  bool DamageFails(TFileResult& result);
  // A frame of a walk has been read (its load's flags in the front): its
  // progress place, the load's outcome, a stop, damage under WarningsFail.
  // False when the walk ends here (result says why).
  bool FrameArrived(int index, int count, TFileResult& result);
  // After a load (or a frame's): the status from the front's flags and the
  // load's warning. False when the file may not go on.
  bool LoadSucceeded(TFileResult& result);
  // The picture steps and the format's parameters for the loaded image;
  // asStored keeps a GIF frame where its file placed it.
  void OfferSourceCoding(TIOParamsVals& params, int index, const TPictureSettings& picture, bool asStored);
  bool PrepareImage(const TTargetFormat& format, int index, const TPictureSettings& picture, bool asStored,
                    TFileResult& result);
  // What the row pipeline does with a source of several pictures (a video,
  // pages): sends it the whole-picture way (a document target holds them
  // all), or writes its first picture alone, noting that or not.
  enum class TSeveralPictures { WholeWay, FirstOnly, FirstOnlyNoted };
  // The row pipeline for a source whose reader and the target's writer both
  // work row by row: opened, its picture steps and the format's parameters
  // applied, and saved at outStem + the format's extension without the
  // whole picture ever being held. False, with nothing of result changed,
  // when the picture needs the whole-picture path (load and SaveImage then).
  bool ConvertRows(const std::string& source, const TTargetFormat& format, int index, const TPictureSettings& picture,
                   const std::string& outStem, TSeveralPictures several, TFileResult& result);
  // Prepares the loaded image and saves it at outStem + the format's
  // extension (result.Target is already set unless the format names its
  // files after loading), with the checks, the plan and the dates.
  void SaveImage(const std::string& source, const TTargetFormat& format, int index, const TPictureSettings& picture,
                 const std::string& outStem, TFileResult& result);
  // Every frame of source: into one document at result.Target when the
  // format holds several, otherwise each into a file of its own.
  void ConvertFrames(const std::string& source, const TTargetFormat& format, int index,
                     const TPictureSettings& picture, const std::string& outStem, TFileResult& result);
  // Adds the loaded frame to the open document; false with result failed.
  bool AddPage(const TTargetFormat& format, int index, const TPictureSettings& picture, bool asStored,
               TFileResult& result);
  // The document's end: written when nothing failed, dropped otherwise.
  void FinishDocument(const std::string& source, const TPictureSettings& picture, TFileResult& result);
  // After a save or a document step: false with result failed, otherwise
  // the writer's warning added.
  bool WriteSucceeded(TFileResult& result);
  // A written target: into the plan, with its source's dates when asked.
  void NoteWritten(const std::string& source, const TPictureSettings& picture, TFileResult& result);
  void SetStatus(const std::string& caption);  // lblStatus, when there is one
  // The checks of result.Target (the plan, a folder, read-only, the replace
  // question). False with result's status set when the file may not go on.
  bool TargetAllowed(const std::string& source, TFileResult& result);

  TMainDlgPorts ports_;
  // The frame the running load or save belongs to, for FileFraction.
  int frameIndex_ = 0, frameCount_ = 1;
  // The source a combine is reading, of how many.
  int combineIndex_ = 0, combineCount_ = 1;
};

}  // namespace pravik
