#include "app/main.h"

#include <algorithm>
#include <exception>
#include <new>

#include "app/choices.h"
#include "app/handoff.h"
#include "app/names.h"
#include "image/os.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "imageio/registry.h"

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

// At most this many warned files are named in the final box.
constexpr std::size_t kWarningsListed = 10;

// The note for a file of several pictures of which only the first was written.
std::string FirstOfSeveralNote(int count) { return "only frame 1 of " + std::to_string(count) + " written"; }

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

void AddWarning(std::string& warnings, const std::string& warning) {
  // Every frame of an animation may say the same: once is enough.
  if (warning.empty() || ("; " + warnings + "; ").find("; " + warning + "; ") != std::string::npos) return;
  if (!warnings.empty()) warnings += "; ";
  warnings += warning;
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
  // The bar at 100 loses nothing: a JPEG source's own coding is carried over.
  s.Target.ReuseCoding = s.Target.Quality == 100;
  for (int box = 0; box < 3; ++box) s.Target.IconSizes[static_cast<std::size_t>(box)] = ports_.chkIcon->GetChecked(box);
  s.Combine = ports_.chkCombine != nullptr && ports_.chkCombine->GetChecked();
  // Icons keep their icon sizes: the Size page does not apply to them.
  const TTargetFormat* target = TargetFormat(s.FormatIndex);
  if (ports_.sizePage != nullptr && target != nullptr && !target->IconSizeTab)
    s.Picture.Resize = SizeGeometry(ports_.sizePage->GetChoice());
  if (ports_.chkStrip != nullptr) s.Picture.Strip = ports_.chkStrip->GetChecked();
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
  // A target named after the load (Netpbm's, one per frame) is checked then.
  const bool walk = atStart.Frames != TFrameChoice::One &&
                    (TargetHoldsSeveral(index) || atStart.Frames == TFrameChoice::All);
  const bool namedAfterLoad = format->LoadedExtension != nullptr || (walk && !TargetHoldsSeveral(index));
  if (!namedAfterLoad && !TargetAllowed(source, result)) return result;

  TIOParamsVals& params = imgCvt.IOParams();
  if (FreshRecordPerFile) params.SetDefaultParams();
  params.SetImageCount(0);  // an earlier file's frame count must not speak for this one
  const TPictureSettings& picture = atStart.Picture;
  PrepareLoad(params, picture, source);
  frameIndex_ = 0;
  frameCount_ = 1;
  RunGuarded(result, [&] {
    if (walk) {
      // A source of one picture goes into a document target as a still
      // picture does: whole, or here row by row.
      if (TargetHoldsSeveral(index) &&
          ConvertRows(source, *format, index, picture, outFolder + outName, TSeveralPictures::WholeWay, result))
        return;
      ConvertFrames(source, *format, index, picture, outFolder + outName, result);
    } else {
      const int wanted = atStart.Frames == TFrameChoice::One ? std::max(atStart.FrameNumber, 1) : 1;
      params.SetImageIndex(wanted - 1);
      // A frame asked for by number is written without a note; the first
      // of several taken by default is noted, whichever way it goes.
      const TSeveralPictures several =
          atStart.Frames == TFrameChoice::One ? TSeveralPictures::FirstOnly : TSeveralPictures::FirstOnlyNoted;
      if (wanted == 1 && ConvertRows(source, *format, index, picture, outFolder + outName, several, result)) return;
      imgCvt.LoadFromFileAuto(source);
      const int count = std::max(params.IMAGECOUNT(), 1);
      if (LoadSucceeded(result) && wanted > count) {
        result.Status = TFileStatus::ReadFailed;
        result.Reason = "there is no frame " + std::to_string(wanted) + " (the file holds " + std::to_string(count) + ")";
      } else if (result.Status == TFileStatus::Converted && several == TSeveralPictures::FirstOnlyNoted && count > 1) {
        AddWarning(result.Warning, FirstOfSeveralNote(count));
      }
      DamageFails(result);
      if (result.Status == TFileStatus::Converted) SaveImage(source, *format, index, picture, outFolder + outName, result);
    }
  });
  imgCvt.SaveReplaces = true;
  params.ResetInfo();
  params.SetImageIndex(0);
  isLoading = true;
  return result;
}

void TmainDlg::RunGuarded(TFileResult& result, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    imgCvt.DropDocument();
    result.Status = TFileStatus::Error;
    result.Reason = "not enough memory";
  } catch (const std::exception& e) {
    imgCvt.DropDocument();
    result.Status = isStopped ? TFileStatus::Stopped : TFileStatus::Error;
    result.Reason = e.what();
  }
}

bool TmainDlg::DamageFails(TFileResult& result) {
  if (!WarningsFail || result.Status != TFileStatus::Converted || result.Warning.empty()) return false;
  result.Status = TFileStatus::ReadFailed;
  result.Reason = result.Warning;
  result.Warning.clear();
  return true;
}

bool TmainDlg::LoadSucceeded(TFileResult& result) {
  const TIOParamsVals& params = imgCvt.IOParams();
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
    return true;
  }
  return false;
}

bool TmainDlg::PrepareImage(const TTargetFormat& format, int index, const TPictureSettings& picture, bool asStored,
                            TFileResult& result) {
  TIOParamsVals& params = imgCvt.IOParams();
  OfferSourceCoding(params, index, picture, asStored);
  AddWarning(result.Warning, ApplyPictureSteps(imgCvt.IEBitmap(), params, format, picture));
  // A frame as its GIF stored it keeps its place on the screen, which the
  // format's settings reset for a composed image.
  const int x = params.GIF_XPOS, y = params.GIF_YPOS;
  const bool interlaced = params.GIF_INTERLACED;
  ApplyTargetParams(index, params, CurrentSettings().Target);
  if (asStored) {
    params.GIF_XPOS = x;
    params.GIF_YPOS = y;
    params.GIF_INTERLACED = interlaced;
  } else {
    // A composed (perhaps resized) picture is its whole screen: the source's
    // screen size would leave an empty margin around it in an animation.
    params.GIF_WINWIDTH = params.GIF_WINHEIGHT = 0;
  }
  // CCITT coding holds black and white alone: any other picture is refused,
  // never changed into something the user did not ask for.
  const std::string& method = CurrentSettings().Target.Compression;
  if ((method == "g3" || method == "g4") && !MakeTwoLevel(imgCvt.IEBitmap(), params)) {
    result.Status = TFileStatus::WriteFailed;
    const std::string item = format.Item;  // "PostScript (PS)": its name without the short one
    result.Reason = item.substr(0, item.find(" (")) + " " + method +
                    " coding holds black-and-white pictures only; this one has other colours (use another --compress method)";
    return false;
  }
  return true;
}

// A source whose coded data the target's writer can carry over (no new
// pixels asked for: no resize, one frame) is read once more, whole, for it.
// A source that cannot be read again is simply coded anew.
void TmainDlg::OfferSourceCoding(TIOParamsVals& params, int index, const TPictureSettings& picture, bool asStored) {
  params.SOURCE_CODING = nullptr;
  if (asStored || picture.Resize || params.IMAGECOUNT() > 1 ||
      !TargetReusesCoding(index, params.FILETYPE, CurrentSettings().Target))
    return;
  auto coding = std::make_shared<TIESourceCoding>();
  coding->FileType = params.FILETYPE;
  coding->Orientation = params.ORIENTATION_APPLIED;
  coding->Stripped = picture.Strip;
  try {
    TFileStream file(params.FILENAME, TFileMode::fmOpenRead);
    coding->Bytes.resize(static_cast<std::size_t>(file.GetSize()));
    file.ReadBuffer(coding->Bytes.data(), static_cast<std::int64_t>(coding->Bytes.size()));
  } catch (const std::exception&) {
    return;
  }
  // A JPEG XL made from a JPEG hands that JPEG over; one without
  // reconstruction data has no coding a JPEG writer could carry.
  if (coding->FileType == ioJXL) {
    std::vector<std::uint8_t> jpeg;
    if (!IERebuildJPEGFromJXL(coding->Bytes, jpeg)) return;
    coding->FileType = ioJPEG;
    coding->Bytes = std::move(jpeg);
  }
  params.SOURCE_CODING = std::move(coding);
}

bool TmainDlg::ConvertRows(const std::string& source, const TTargetFormat& format, int index,
                           const TPictureSettings& picture, const std::string& outStem, TSeveralPictures several,
                           TFileResult& result) {
  // Damage that fails the file must be known before anything is written;
  // squaring pixels and CCITT's two levels need the whole picture.
  const TTargetSettings target = CurrentSettings().Target;
  const bool ccitt = target.Compression == "g3" || target.Compression == "g4";
  if (!RowPipeline || WarningsFail || imgCvt.AutoAdjustDPI || ccitt ||
      IECodecFor(format.FileType).WriteRows == nullptr)
    return false;
  const int fileType = FindFileFormat(source, false);
  // The JPEG writer carries a source's coding over from rows as from the
  // whole picture; the other writers that carry it take the whole picture.
  if (IECodecFor(fileType).OpenRows == nullptr || (TargetReusesCoding(index, fileType, target) && format.FileType != ioJPEG))
    return false;

  std::unique_ptr<TIERowSource> rows = imgCvt.OpenRowsFromFile(source, fileType);
  if (rows == nullptr && !imgCvt.AbortFlag) return false;
  if (!LoadSucceeded(result)) return true;
  TIOParamsVals& params = imgCvt.IOParams();
  // A file of several pictures for a document target (its pages) goes the
  // whole-picture way; for a target of one picture its first goes as rows.
  if (params.IMAGECOUNT() > 1) {
    if (several == TSeveralPictures::WholeWay) {
      result.Warning.clear();
      return false;
    }
    if (several == TSeveralPictures::FirstOnlyNoted) AddWarning(result.Warning, FirstOfSeveralNote(params.IMAGECOUNT()));
  }
  OfferSourceCoding(params, index, picture, false);
  TRowSteps steps;
  std::string warning;
  if (!ApplyPictureStepsToRows(*rows, params, format, picture, steps, warning)) {
    result.Warning.clear();
    return false;
  }
  ApplyTargetParams(index, params, CurrentSettings().Target);
  params.GIF_WINWIDTH = params.GIF_WINHEIGHT = 0;  // as PrepareImage leaves a composed picture
  // A writer of 8-bit samples whose whole-picture path narrows a 16-bit
  // picture first takes its rows narrowed one at a time.
  const auto top = [&]() -> TIERowSource& { return steps.empty() ? *rows : *steps.back(); };
  if (IECodecFor(format.FileType).SaveConversion == iescTo24RGB && top().PixelFormat() == ie48RGB)
    steps.push_back(std::make_unique<TIENarrowRowSource>(top()));
  // A grey source's rows go to a writer of grey files as grey rows, where
  // the whole picture would be found grey and written so.
  if (top().Grey() && top().PixelFormat() == ie24RGB) {
    auto grey = std::make_unique<TIEGreyRowSource>(top());
    if (imgCvt.CanSaveRows(*grey, format.FileType)) steps.push_back(std::move(grey));
  }
  TIERowSource& out = top();
  // The writer wants something only the whole picture gives (a palette, a
  // grey check): read it whole after all, as if this had not been tried.
  if (!imgCvt.CanSaveRows(out, format.FileType)) {
    result.Warning.clear();
    return false;
  }
  AddWarning(result.Warning, warning);
  // An earlier file's picture must not sit in memory beside this one's rows.
  imgCvt.IEBitmap().FreeImage();
  const std::string target0 = result.Target;
  if (format.LoadedExtension != nullptr) {
    result.Target = outStem + TargetRowsExtension(format, out.PixelFormat());
    std::string kept = std::move(result.Warning);
    if (!TargetAllowed(source, result)) return true;
    result.Warning = std::move(kept);
  }
  isLoading = false;
  imgCvt.SaveRowsToFile(out, result.Target, format.FileType);
  if (imgCvt.AbortFlag && !imgCvt.RowsReadReason().empty() && !isStopped) {
    // The reader failed (nothing of the picture came through): as a load
    // that failed, before the target was named after the picture.
    result.Target = target0;
    result.Status = TFileStatus::ReadFailed;
    result.Reason = imgCvt.RowsReadReason();
    result.Warning.clear();
    return true;
  }
  if (!WriteSucceeded(result)) return true;
  NoteWritten(source, picture, result);
  return true;
}

void TmainDlg::SaveImage(const std::string& source, const TTargetFormat& format, int index,
                         const TPictureSettings& picture, const std::string& outStem, TFileResult& result) {
  TIOParamsVals& params = imgCvt.IOParams();
  if (!PrepareImage(format, index, picture, false, result)) return;
  if (format.LoadedExtension != nullptr) {
    result.Target = outStem + format.LoadedExtension(imgCvt.IEBitmap(), params);
    std::string warning = std::move(result.Warning);
    if (!TargetAllowed(source, result)) return;
    result.Warning = std::move(warning);
  }
  isLoading = false;
  (imgCvt.*(format.Save))(result.Target);
  if (!WriteSucceeded(result)) return;
  NoteWritten(source, picture, result);
  if (WarningsFail && !imgCvt.Warning.empty()) {
    result.Status = TFileStatus::WriteFailed;
    result.Reason = result.Warning;
    result.Warning.clear();
  }
}

bool TmainDlg::WriteSucceeded(TFileResult& result) {
  if (imgCvt.AbortFlag) {
    result.Status = isStopped ? TFileStatus::Stopped : TFileStatus::WriteFailed;
    result.Reason = imgCvt.AbortReason;
    result.Warning.clear();
    return false;
  }
  AddWarning(result.Warning, imgCvt.Warning);
  return true;
}

void TmainDlg::NoteWritten(const std::string& source, const TPictureSettings& picture, TFileResult& result) {
  if (Plan != nullptr) Plan->Wrote(source, result.Target);
  // People sort photos by their dates; a folder converted keeps its order.
  if (picture.PreserveDates) {
    if (const std::error_code ec = IECopyFileTimes(IEPathFromUTF8(source), IEPathFromUTF8(result.Target)))
      AddWarning(result.Warning, "the source's date was not kept (" + ec.message() + ")");
  }
}

double TmainDlg::FileFraction(int per) const {
  const double half = (isLoading ? 0.0 : 0.5) + std::clamp(per, 0, 100) / 200.0;
  const double file = (frameIndex_ + half) / std::max(frameCount_, 1);
  return (combineIndex_ + file) / std::max(combineCount_, 1);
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
  const TBatchSettings settings = CurrentSettings();
  if (settings.Combine && TargetHoldsSeveral(settings.FormatIndex) && n > 0) {
    // One document named by the pattern after the first file, in the save folder.
    const std::string stem = ApplyRenamePattern(StripExtension(ExtractFileName(fileList.front())));
    const std::string target = saveDir + stem + TargetFormat(settings.FormatIndex)->Extension;
    TCombineResult result;
    result.Document.Target = target;
    if (const std::string why = CheckOutputName(stem); !why.empty()) {
      result.Document.Status = TFileStatus::Refused;
      result.Document.Reason = why;
    } else {
      result = CombineFiles(sources, target, false);
    }
    const bool written = result.Document.Status == TFileStatus::Converted;
    for (std::size_t i = 0; i < result.Inputs.size(); ++i) {
      TFileResult in = result.Inputs[i];
      if (IsFailure(in.Status))
        ports_.messages->ShowMessage(FailureMessage(fileList[i], in), "Error", mbOK + mbIconExclamation);
      if (!written && in.Status == TFileStatus::Converted) in.Status = TFileStatus::Stopped;  // not in any file
      summary.Add(fileList[i], in);
    }
    ports_.barTotal->SetPosition(n);
    const TFileResult& doc = result.Document;
    if (doc.Status == TFileStatus::Skipped) ++summary.Skipped;
    if (IsFailure(doc.Status)) {
      ++summary.Failed;
      ports_.messages->ShowMessage(FailureMessage(ExtractFileName(target), doc), "Error", mbOK + mbIconExclamation);
    }
    if (written && !doc.Warning.empty()) {
      ++summary.Warned;
      summary.WarningLines.push_back(ExtractFileName(target) + ": " + doc.Warning);
    }
  } else {
    for (int i = 0; i < n && !isStopped; ++i) {
      const std::string name = fileList[static_cast<std::size_t>(i)];
      const TFileResult result = ConvertFile(sourceDir + ExtractFilePath(name), ExtractFileName(name), saveDir);
      summary.Add(name, result);
      if (result.Status == TFileStatus::Skipped) continue;
      if (IsFailure(result.Status))
        ports_.messages->ShowMessage(FailureMessage(name, result), "Error", mbOK + mbIconExclamation);
      ports_.barTotal->SetPosition(i + 1);
    }
  }
  Plan = nullptr;

  if (isStopped) {
    // Cancel or closing the window has already asked the program to end.
  } else if (summary.Skipped > 0) {
    // The user kept a file: the window stays for another try.
    ports_.lblStatus->SetCaption(summary.Text());
  } else if (summary.Converted == n && summary.Warned == 0 && summary.Failed == 0) {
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
