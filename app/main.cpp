#include "app/main.h"

#include <algorithm>
#include <exception>
#include <new>

#include "app/handoff.h"
#include "app/names.h"
#include "image/os.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

bool IsFailure(TFileStatus s) {
  return s == TFileStatus::Refused || s == TFileStatus::NotImage || s == TFileStatus::ReadFailed ||
         s == TFileStatus::WriteFailed || s == TFileStatus::Error;
}

std::string WithReason(std::string text, const std::string& reason, const char* open, const char* close) {
  if (!reason.empty()) text += open + reason + close;
  return text;
}

void AddWarning(std::string& warnings, const std::string& warning) {
  if (warning.empty()) return;
  if (!warnings.empty()) warnings += "; ";
  warnings += warning;
}

// At most this many warned files are named in the final box.
constexpr std::size_t kWarningsListed = 10;

}  // namespace

std::string FailureMessage(const std::string& name, const TFileResult& result) {
  switch (result.Status) {
    case TFileStatus::NotImage:
      return name + " is not an image file.";
    case TFileStatus::ReadFailed:
      return WithReason(name + " could not be read.", result.Reason, "\n", "");
    case TFileStatus::Refused:
      return WithReason(name + " was not converted.", result.Reason, "\n", "");
    case TFileStatus::WriteFailed:
    case TFileStatus::Error:
      return WithReason(name + " could not be converted.", result.Reason, "\n", "");
    default:
      return {};
  }
}

std::string FailureLine(const std::string& path, const TFileResult& result) {
  switch (result.Status) {
    case TFileStatus::Converted:
      return result.Warning.empty() ? std::string() : path + ": converted with a warning: " + result.Warning;
    case TFileStatus::Skipped:
      return path + ": skipped, " + result.Target + " exists";
    case TFileStatus::Refused:
      return WithReason(path + ": not converted", result.Reason, ", ", "");
    case TFileStatus::NotImage:
      return WithReason(path + ": not an image file", result.Reason, " (", ")");
    case TFileStatus::ReadFailed:
      return WithReason(path + ": could not be read", result.Reason, ": ", "");
    case TFileStatus::WriteFailed:
    case TFileStatus::Error:
      return WithReason(path + ": could not be converted to " + result.Target, result.Reason, " (", ")");
    case TFileStatus::Stopped:
      return path + ": stopped";
  }
  return {};
}

void TBatchSummary::Add(const std::string& name, const TFileResult& result) {
  switch (result.Status) {
    case TFileStatus::Converted:
      ++Converted;
      if (!result.Warning.empty()) {
        ++Warned;
        WarningLines.push_back(name + ": " + result.Warning);
      }
      break;
    case TFileStatus::Skipped:
      ++Skipped;
      break;
    case TFileStatus::Stopped:
      break;
    default:
      ++Failed;
      break;
  }
}

std::string TBatchSummary::Text() const {
  std::string text = std::to_string(Converted) + " of " + std::to_string(Total) + " file(s) converted";
  if (Warned > 0) text += ", " + std::to_string(Warned) + " with a warning";
  if (Failed > 0) text += ", " + std::to_string(Failed) + " failed";
  if (Skipped > 0) text += ", " + std::to_string(Skipped) + " skipped";
  return text + ".";
}

TmainDlg::TmainDlg(const TMainDlgPorts& ports) : ports_(ports) {
  imgCvt.OnProgress = [this](void* sender, int per) { imgCvtProgress(sender, per); };
}

// ---- start-up ------------------------------------------------------------------------------

bool TmainDlg::ReadHandoff() {
  std::string block;
  if (ports_.clipboard != nullptr) {
    block = ports_.clipboard->GetTextBlock();
    ports_.clipboard->Clear();  // whatever it held: a stale handoff must not start a second batch
  }
  for (int box = 0; box < 3; ++box) ports_.chkIcon->SetChecked(box, true);
  ports_.application->SetOnException([this] { AppException(); });

  std::optional<THandoff> handoff = ParseHandoff(block);
  if (!handoff) {
    ports_.application->Terminate();
    return false;
  }
  fileList = std::move(handoff->Files);
  sourceDir = WithTrailingDelimiter(handoff->Folder);
  saveDir = handoff->Folder;
  ports_.txtSave->SetText(handoff->Folder);
  ports_.txtName->SetText("*");
  ports_.form->Show();
  return true;
}

bool TmainDlg::OpenFiles(const TFileSelection& selection) {
  for (int box = 0; box < 3; ++box) ports_.chkIcon->SetChecked(box, true);
  ports_.application->SetOnException([this] { AppException(); });
  if (selection.Files.empty()) {
    ports_.application->Terminate();
    return false;
  }
  fileList = selection.Files;
  sourceDir = selection.SourceFolder;
  saveDir = selection.SaveFolder;
  ports_.txtSave->SetText(selection.SaveFolder);
  ports_.txtName->SetText("*");
  ports_.form->Show();
  return true;
}

// ---- names and the replace check -------------------------------------------------------------

std::string TmainDlg::StripExtension(const std::string& name) const { return pravik::StripExtension(name); }

std::string TmainDlg::ApplyRenamePattern(const std::string& stem) const {
  return pravik::ApplyRenamePattern(ports_.txtName->GetText(), stem);
}

bool TmainDlg::TargetDeclined(const std::string& pathStem) {
  const TTargetFormat* format = TargetFormat(ports_.r_Format->GetItemIndex());
  return ReplaceDeclined(pathStem + (format != nullptr ? format->Extension : ""));
}

bool TmainDlg::ReplaceDeclined(const std::string& path) {
  SetStatus("");
  // A link counts as an existing file even when it leads nowhere: replacing
  // it must be asked for like any other.
  if (TargetKind(path) == TTargetKind::None) return false;
  if (ConfirmReplace) return !ConfirmReplace(path);
  const int answer = ports_.messages->ShowMessage(
      "Would you like to replace existing " + ExtractFileName(path) + " file?", "Confirm File Replace",
      mbYesNo + mbIconQuestion);
  return answer != idYes;
}

bool TmainDlg::TargetAllowed(const std::string& source, TFileResult& result) {
  std::string refusal;
  if (Plan != nullptr) refusal = Plan->Clash(source, result.Target);
  const TTargetKind kind = TargetKind(result.Target);
  if (refusal.empty() && kind == TTargetKind::Folder) refusal = result.Target + " is a folder";
  if (refusal.empty() && kind == TTargetKind::File && !IEUserCanWrite(IEPathFromUTF8(result.Target)))
    refusal = result.Target + " is read-only";
  if (!refusal.empty()) {
    SetStatus("");
    result.Status = TFileStatus::Refused;
    result.Reason = refusal;
    return false;
  }
  if (ReplaceDeclined(result.Target)) {
    result.Status = TFileStatus::Skipped;
    return false;
  }
  // Replace only what the user agreed to replace: a file that appears while
  // this one converts is kept.
  imgCvt.SaveReplaces = kind != TTargetKind::None;
  return true;
}

TBatchSettings TmainDlg::CurrentSettings() const {
  if (Settings) return Settings();
  TBatchSettings s;
  s.FormatIndex = ports_.r_Format->GetItemIndex();
  s.Pattern = ports_.txtName->GetText();
  s.Target.Quality = ports_.imgTrackBar->GetPosition();
  for (int box = 0; box < 3; ++box) s.Target.IconSizes[static_cast<std::size_t>(box)] = ports_.chkIcon->GetChecked(box);
  return s;
}

void TmainDlg::SetStatus(const std::string& caption) {
  if (ports_.lblStatus != nullptr) ports_.lblStatus->SetCaption(caption);
}

// ---- one file ---------------------------------------------------------------------------------

TFileResult TmainDlg::ConvertFile(const std::string& sourceFolder, const std::string& name,
                                  const std::string& outFolder) {
  TFileResult result;
  // The format is taken once per file, so that the replace check and the
  // writer agree even when the user picks another format while it loads.
  const TBatchSettings atStart = CurrentSettings();
  const int index = atStart.FormatIndex;
  const TTargetFormat* format = TargetFormat(index);
  if (format == nullptr) {
    result.Status = TFileStatus::Error;
    result.Reason = "no target format is selected";
    return result;
  }
  if (name.empty()) {  // an empty piece of the handoff: nothing to read
    result.Status = TFileStatus::NotImage;
    return result;
  }
  const std::string source = sourceFolder + name;
  // The pattern is read anew for each file, so it is checked for each file.
  const std::string& pattern = atStart.Pattern;
  const std::string outName = pravik::ApplyRenamePattern(pattern, StripExtension(name));
  result.Target = outFolder + outName + format->Extension;
  std::string refusal = CheckRenamePattern(pattern);
  if (refusal.empty()) refusal = CheckOutputName(outName);
  if (!refusal.empty()) {
    SetStatus("");
    result.Status = TFileStatus::Refused;
    result.Reason = refusal;
    return result;
  }
  const bool namedAfterLoad = format->LoadedExtension != nullptr;
  if (!namedAfterLoad && !TargetAllowed(source, result)) return result;

  TIOParamsVals& params = imgCvt.IOParams();
  if (FreshRecordPerFile) params.SetDefaultParams();
  params.SetImageCount(0);  // an earlier file's frame count must not speak for this one
  const TPictureSettings& picture = atStart.Picture;
  PrepareLoad(params, picture, source);
  try {
    imgCvt.LoadFromFileAuto(source);
    if (isStopped) {
      // Writing what a stopped reader left would give a half image.
      result.Status = TFileStatus::Stopped;
    } else if (params.FILETYPE == 0) {
      result.Status = TFileStatus::NotImage;
      result.Reason = imgCvt.AbortReason;
    } else if (imgCvt.AbortFlag) {
      result.Status = TFileStatus::ReadFailed;
      result.Reason = imgCvt.AbortReason;
    } else {
      AddWarning(result.Warning, imgCvt.Warning);
      if (params.IMAGECOUNT() > 1)
        AddWarning(result.Warning, "only frame 1 of " + std::to_string(params.IMAGECOUNT()) + " written");
      if (WarningsFail && !result.Warning.empty()) {
        result.Status = TFileStatus::ReadFailed;
        result.Reason = result.Warning;
        result.Warning.clear();
      }
    }
    if (result.Status == TFileStatus::Converted) {
      AddWarning(result.Warning, ApplyPictureSteps(imgCvt.IEBitmap(), params, *format, picture));
      ApplyTargetParams(index, params, CurrentSettings().Target);
    }
    if (result.Status == TFileStatus::Converted && namedAfterLoad) {
      result.Target = outFolder + outName + format->LoadedExtension(imgCvt.IEBitmap(), params);
      std::string warning = std::move(result.Warning);
      if (TargetAllowed(source, result)) result.Warning = std::move(warning);
    }
    if (result.Status == TFileStatus::Converted) {
      isLoading = false;
      (imgCvt.*(format->Save))(result.Target);
      if (imgCvt.AbortFlag) {
        result.Status = isStopped ? TFileStatus::Stopped : TFileStatus::WriteFailed;
        result.Reason = imgCvt.AbortReason;
        result.Warning.clear();
      } else {
        AddWarning(result.Warning, imgCvt.Warning);
        if (Plan != nullptr) Plan->Wrote(source, result.Target);
        // People sort photos by their dates; a folder converted keeps its order.
        if (picture.PreserveDates) {
          if (const std::error_code ec = IECopyFileTimes(IEPathFromUTF8(source), IEPathFromUTF8(result.Target)))
            AddWarning(result.Warning, "the source's date was not kept (" + ec.message() + ")");
        }
        if (WarningsFail && !imgCvt.Warning.empty()) {
          result.Status = TFileStatus::WriteFailed;
          result.Reason = result.Warning;
          result.Warning.clear();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    result.Status = TFileStatus::Error;
    result.Reason = "not enough memory";
  } catch (const std::exception& e) {
    result.Status = isStopped ? TFileStatus::Stopped : TFileStatus::Error;
    result.Reason = e.what();
  }
  imgCvt.SaveReplaces = true;
  params.ResetInfo();
  isLoading = true;
  return result;
}

// ---- the batch ---------------------------------------------------------------------------------

void TmainDlg::btnConvertClick(void* /*Sender*/) {
  if (Trim(ports_.txtName->GetText()).empty()) ports_.txtName->SetText("*");
  saveDir = Trim(ports_.txtSave->GetText());
  if (!IEDirectoryExists(saveDir)) {
    ports_.messages->ShowMessage("Directory " + saveDir + " is not exists.", "Error", mbOK + mbIconExclamation);
    return;
  }
  // The pattern names a file: a path would write outside the save folder.
  if (const std::string why = CheckRenamePattern(ports_.txtName->GetText()); !why.empty()) {
    ports_.messages->ShowMessage("Cannot convert: " + why + ".", "Error", mbOK + mbIconExclamation);
    return;
  }
  saveDir = WithTrailingDelimiter(saveDir);

  ports_.btnConvert->SetEnabled(false);
  const int n = static_cast<int>(fileList.size());
  ports_.barTotal->SetMax(n);
  std::vector<std::string> sources;
  for (const std::string& name : fileList) sources.push_back(sourceDir + name);  // a path carries its folder
  TBatchPlan plan(sources);
  Plan = &plan;
  TBatchSummary summary;
  summary.Total = n;
  for (int i = 0; i < n && !isStopped; ++i) {
    const std::string name = fileList[static_cast<std::size_t>(i)];
    const TFileResult result = ConvertFile(sourceDir + ExtractFilePath(name), ExtractFileName(name), saveDir);
    summary.Add(name, result);
    if (result.Status == TFileStatus::Skipped) continue;
    if (IsFailure(result.Status))
      ports_.messages->ShowMessage(FailureMessage(name, result), "Error", mbOK + mbIconExclamation);
    ports_.barTotal->SetPosition(i + 1);
  }
  Plan = nullptr;

  if (isStopped) {
    // Cancel or closing the window has already asked the program to end.
  } else if (summary.Skipped > 0) {
    // The user kept a file: the window stays for another try.
    ports_.lblStatus->SetCaption(summary.Text());
  } else if (summary.Converted == n && summary.Warned == 0) {
    ports_.lblStatus->SetCaption("Successful!");
    ports_.messages->ShowMessage("Successful convert file(s)!", "Successful!", mbOK + mbIconInformation);
    ports_.application->Terminate();
  } else {
    // The batch ran to its end: say honestly how it went, then end as a
    // successful batch does.
    ports_.lblStatus->SetCaption(summary.Text());
    std::string text = summary.Text();
    for (std::size_t k = 0; k < summary.WarningLines.size() && k < kWarningsListed; ++k)
      text += (k == 0 ? "\n\n" : "\n") + summary.WarningLines[k];
    if (summary.WarningLines.size() > kWarningsListed) text += "\n...";
    ports_.messages->ShowMessage(text, "Finished", mbOK + (summary.Failed > 0 ? mbIconExclamation : mbIconInformation));
    ports_.application->Terminate();
  }
  ports_.btnConvert->SetEnabled(true);
}

void TmainDlg::imgCvtProgress(void* /*Sender*/, int per) {
  if (ports_.barConversion != nullptr) ports_.barConversion->SetPosition(std::clamp(per, 0, 100));
  SetStatus(isLoading ? "Loading..." : "Saving...");
  ports_.application->ProcessMessages();
}

void TmainDlg::btnCancelClick(void* /*Sender*/) {
  if (ports_.form != nullptr) ports_.form->Hide();
  // The running codec polls the flag on the batch's thread.
  std::atomic_ref<bool>(imgCvt.AbortFlag).store(true);
  isStopped = true;
  ports_.application->Terminate();
}

void TmainDlg::FormClose(void* Sender) { btnCancelClick(Sender); }

void TmainDlg::AppException() { ports_.application->Terminate(); }

}  // namespace pravik
