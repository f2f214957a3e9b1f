// The batch's routes for sources with several frames and for one document
// from many files: every frame of an animation or a multi-page file goes into
// a target that holds several (or into a file of its own each), and a whole
// selection into one GIF, TIFF, PDF or PostScript file. Pages are written one
// at a time; a document that is not complete is never left behind.
#include <algorithm>

#include "app/main.h"
#include "app/names.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// "-07" for frame 7 of 42: as wide as the count, so the files sort in order.
std::string FrameSuffix(int number, int count) {
  const std::string digits = std::to_string(number);
  const std::size_t width = std::to_string(count).size();
  std::string suffix = "-";
  suffix.append(width > digits.size() ? width - digits.size() : 0, '0');
  return suffix.append(digits);
}

std::string FrameLost(int number, int count, const std::string& reason) {
  std::string text = "frame " + std::to_string(number) + " of " + std::to_string(count) + " could not be read";
  if (!reason.empty()) text += " (" + reason + ")";
  return text + (number > 2 ? "; frames 1 to " + std::to_string(number - 1) + " kept" : "; frame 1 kept");
}

// Damage a later frame's reader found, named by its frame.
std::string FrameWarning(int index, const std::string& warning) {
  return warning.empty() ? std::string() : "frame " + std::to_string(index + 1) + ": " + warning;
}

// Frames go into another GIF as their file stored them (placed, timed and
// disposed of as there, each with its own palette) unless they change size.
bool FramesAsStored(const TTargetFormat& format, const TPictureSettings& picture) {
  return format.FileType == ioGIF && !picture.Resize;
}

bool IsFailed(TFileStatus s) {
  return s != TFileStatus::Converted && s != TFileStatus::Skipped && s != TFileStatus::Stopped;
}

}  // namespace

bool TmainDlg::FrameArrived(int index, int count, TFileResult& result) {
  frameIndex_ = index;
  frameCount_ = std::max(count, 1);
  if (index == 0 && !LoadSucceeded(result)) return false;
  if (index > 0) AddWarning(result.Warning, FrameWarning(index, imgCvt.Warning));
  if (isStopped) {
    result.Status = TFileStatus::Stopped;
    return false;
  }
  return !DamageFails(result);
}

bool TmainDlg::AddPage(const TTargetFormat& format, int index, const TPictureSettings& picture, bool asStored,
                       TFileResult& result) {
  if (!PrepareImage(format, index, picture, asStored, result)) return false;
  isLoading = false;
  imgCvt.AddToDocument();
  isLoading = true;
  return WriteSucceeded(result);
}

void TmainDlg::FinishDocument(const std::string& source, const TPictureSettings& picture, TFileResult& result) {
  if (isStopped && result.Status == TFileStatus::Converted) result.Status = TFileStatus::Stopped;
  DamageFails(result);
  if (result.Status != TFileStatus::Converted) {
    imgCvt.DropDocument();
    return;
  }
  isLoading = false;
  imgCvt.EndDocument();
  if (WriteSucceeded(result)) NoteWritten(source, picture, result);
}

void TmainDlg::ConvertFrames(const std::string& source, const TTargetFormat& format, int index,
                             const TPictureSettings& picture, const std::string& outStem, TFileResult& result) {
  const bool several = TargetHoldsSeveral(index);
  const bool asStored = several && FramesAsStored(format, picture);
  bool called = false;  // frame 1 was read
  bool stopped = false; // the callback ended the walk: result says why
  int delivered = 0, written = 0, skipped = 0;
  bool document = false;

  // A frame into a file of its own (or a still image to its one target).
  auto saveAlone = [&](const std::string& stem, TFileResult& r) {
    if (format.LoadedExtension == nullptr) {
      r.Target = stem + format.Extension;
      if (!TargetAllowed(source, r)) return;
    }
    SaveImage(source, format, index, picture, stem, r);
  };

  imgCvt.LoadEveryFrame(source, asStored, [&](int k, int count) {
    called = true;
    if (!FrameArrived(k, count, result)) return !(stopped = true);
    if (count <= 1) {
      // A still image converts as it always did.
      if (several) SaveImage(source, format, index, picture, outStem, result);
      else saveAlone(outStem, result);
      delivered = 1;
      return !(stopped = true);
    }
    if (several) {
      if (!document) {
        imgCvt.BeginDocument(result.Target, format.FileType);
        if (imgCvt.AbortFlag) {
          result.Status = TFileStatus::WriteFailed;
          result.Reason = imgCvt.AbortReason;
          return !(stopped = true);
        }
        document = true;
      }
      if (!AddPage(format, index, picture, asStored, result)) return !(stopped = true);
      ++delivered;
      return true;
    }
    // One file per frame: each target is checked like any other.
    TFileResult frame;
    saveAlone(outStem + FrameSuffix(k + 1, count), frame);
    ++delivered;
    if (frame.Status == TFileStatus::Skipped) {
      ++skipped;
      return true;
    }
    if (frame.Status != TFileStatus::Converted) {
      result.Status = frame.Status;
      result.Target = frame.Target;
      result.Reason = frame.Reason;
      return !(stopped = true);
    }
    if (written++ == 0) result.Target = frame.Target;
    AddWarning(result.Warning, frame.Warning);
    return true;
  });

  if (!called) {
    LoadSucceeded(result);  // frame 1 could not be read: what the load said
    return;
  }
  if (!stopped && imgCvt.AbortFlag) {
    // A later frame could not be read: the frames before it are kept.
    if (isStopped) result.Status = TFileStatus::Stopped;
    else AddWarning(result.Warning, FrameLost(delivered + 1, frameCount_, imgCvt.AbortReason));
  }
  if (document) {
    FinishDocument(source, picture, result);
  } else if (!several && frameCount_ > 1 && result.Status == TFileStatus::Converted) {
    if (written == 0 && skipped > 0) result.Status = TFileStatus::Skipped;
    else if (skipped > 0) AddWarning(result.Warning, std::to_string(skipped) + " frame file(s) kept as they were");
    DamageFails(result);
  }
}

TCombineResult TmainDlg::CombineFiles(const std::vector<std::string>& sources, const std::string& target,
                                      bool keepGoing) {
  TCombineResult out;
  TFileResult& doc = out.Document;
  doc.Target = target;
  out.Inputs.resize(sources.size());
  for (TFileResult& in : out.Inputs) in.Status = TFileStatus::Stopped;  // until it runs
  const TBatchSettings atStart = CurrentSettings();
  const int index = atStart.FormatIndex;
  const TTargetFormat* format = TargetFormat(index);
  if (format == nullptr || !TargetHoldsSeveral(index)) {
    doc.Status = TFileStatus::Refused;
    doc.Reason = format == nullptr ? "no target format is selected"
                                   : std::string(format->Item) + " holds one image; GIF, TIFF, PDF and PostScript hold several";
    return out;
  }
  if (sources.empty()) {
    doc.Status = TFileStatus::Refused;
    doc.Reason = "there is no file to combine";
    return out;
  }
  // No source may be replaced by the document: any of them is "another source".
  if (!TargetAllowed(std::string(), doc)) return out;

  const TPictureSettings& picture = atStart.Picture;
  TIOParamsVals& params = imgCvt.IOParams();
  int pages = 0;
  RunGuarded(doc, [&] {
    imgCvt.BeginDocument(target, format->FileType);
    if (imgCvt.AbortFlag) {
      doc.Status = TFileStatus::WriteFailed;
      doc.Reason = imgCvt.AbortReason;
    }
    for (std::size_t i = 0; i < sources.size() && doc.Status == TFileStatus::Converted && !isStopped; ++i) {
      if (ports_.barTotal != nullptr) ports_.barTotal->SetPosition(static_cast<int>(i));
      TFileResult& in = out.Inputs[i];
      in = TFileResult{};
      in.Target = target;
      combineIndex_ = static_cast<int>(i);
      combineCount_ = static_cast<int>(sources.size());
      frameIndex_ = 0;
      frameCount_ = 1;
      if (FreshRecordPerFile) params.SetDefaultParams();
      params.SetImageCount(0);
      PrepareLoad(params, picture, sources[i]);
      bool called = false, ended = false, pageFailed = false;
      int delivered = 0;
      imgCvt.LoadEveryFrame(sources[i], false, [&](int k, int count) {
        called = true;
        if (!FrameArrived(k, count, in)) return !(ended = true);
        if (!AddPage(*format, index, picture, false, in)) {
          pageFailed = true;
          return !(ended = true);
        }
        ++delivered;
        return true;
      });
      if (!called) LoadSucceeded(in);
      else if (!ended && imgCvt.AbortFlag && !isStopped)
        AddWarning(in.Warning, FrameLost(delivered + 1, frameCount_, imgCvt.AbortReason));
      pages += delivered;
      // Damage found after pages went in fails the source too (its pages stay
      // in a document that leaves out failed sources: it cannot take pages back).
      DamageFails(in);
      if (isStopped) {
        in.Status = TFileStatus::Stopped;
      } else if (pageFailed) {
        // The writer failed: the document cannot go on, whatever keepGoing says.
        doc.Status = in.Status;
        doc.Reason = "adding " + sources[i] + " failed: " + in.Reason;
      } else if (IsFailed(in.Status) && !keepGoing) {
        doc.Status = TFileStatus::WriteFailed;
        doc.Reason = "stopped by " + sources[i] + (in.Reason.empty() ? std::string() : ": " + in.Reason);
      }
    }
    if (isStopped) {
      doc.Status = TFileStatus::Stopped;
    } else if (doc.Status == TFileStatus::Converted && pages == 0) {
      doc.Status = TFileStatus::WriteFailed;
      doc.Reason = "no file could be read";
    }
    if (doc.Status != TFileStatus::Converted) {
      imgCvt.DropDocument();
    } else {
      isLoading = false;
      imgCvt.EndDocument();
      if (WriteSucceeded(doc) && Plan != nullptr) Plan->Wrote(sources.front(), target);
    }
  });
  imgCvt.SaveReplaces = true;
  params.ResetInfo();
  isLoading = true;
  combineIndex_ = 0;
  combineCount_ = 1;
  frameIndex_ = 0;
  frameCount_ = 1;
  return out;
}

}  // namespace pravik
