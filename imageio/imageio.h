// TImageIO: loads and saves images. It owns one image buffer and one
// parameter record; each load picks a reader (by content, by extension or by
// format id), each save one format's writer, and both run inside the same
// frame: open the stream, arm the abort flag, call the codec, record the
// result, finish with a final 100 per-cent report.
//
// Outcome: nothing is returned. AbortFlag set means the operation failed or
// was stopped (AbortReason then says why, when known); the record's FILETYPE
// and FILENAME say what was loaded or saved. Platform errors (a file that
// cannot be opened or created) and codec-library errors are exceptions.
//
// Saving to a file never leaves a half-written file: the writer writes a
// temporary file in the target's folder, which replaces the target only when
// the writer succeeded and is removed otherwise. A symbolic link at the target
// is replaced itself (never the file it points to); a read-only file is not
// replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

class TIERowSource;
class TIESafeTarget;

// A set of pixel formats: bit f set for TIEPixelFormat f.
using TIEPixelFormatSet = std::uint16_t;
constexpr TIEPixelFormatSet IEPixelFormatBit(TIEPixelFormat f) { return static_cast<TIEPixelFormatSet>(1u << f); }

// The writer a save frame runs (a codec's slot or a registered format's).
using TIESaveWriter = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

class TImageIO {
 public:
  TImageIO();
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // ---- state ------------------------------------------------------------------------
  TIEBitmap& IEBitmap() { return *bitmap_; }
  TIOParamsVals& IOParams() { return *params_; }
  const TIOParamsVals& IOParams() const { return *params_; }

  // Set by the front around codecs, by codecs on bad data, by the user (from a
  // progress handler) to stop the running codec at its next progress point.
  bool AbortFlag = false;
  // Why the last operation failed ("" when it did not, or when only the user
  // stopped it). Cleared when an operation starts.
  std::string AbortReason;
  // What a reader found wrong with data it still decoded ("truncated JPEG
  // data ...") or a writer changed that the user did not ask for; "" when
  // nothing. The operation succeeded (AbortFlag clear). Cleared when an
  // operation starts.
  std::string Warning;

  // Whether a save to a file may replace an existing file. When false the
  // finished file is put in place exclusively: a file that exists then, even
  // one that appeared while the writer ran, is kept and the save fails.
  bool SaveReplaces = true;

  TIEProgressEvent OnProgress;      // (Sender, per) per-cent reports
  TIEFinishWorkEvent OnFinishWork;  // (Sender) at the end of every load and save
  bool AutoAdjustDPI = false;       // after a load, make pixels square
  bool FilteredAdjustDPI = false;   // resample (instead of stretching) for that
  bool GetNativePixelFormat() const { return params_->ISNATIVEPIXELFORMAT; }
  void SetNativePixelFormat(bool value) { params_->ISNATIVEPIXELFORMAT = value; }

  // ---- loading ------------------------------------------------------------------------
  // By content first, else by extension.
  virtual void LoadFromFileAuto(const std::string& fileName);
  // By extension.
  virtual void LoadFromFile(const std::string& fileName);
  // With the reader of a format id.
  virtual void LoadFromFileFormat(const std::string& fileName, int fileType);
  // From the stream's current position, by content.
  void LoadFromStream(TStream& stream);
  void LoadFromStreamFormat(TStream& stream, int fileType);

  void LoadFromFileTIFF(const std::string& fileName) { LoadFileWith(ioTIFF, fileName); }
  void LoadFromFileGIF(const std::string& fileName) { LoadFileWith(ioGIF, fileName); }
  void LoadFromFileJpeg(const std::string& fileName) { LoadFileWith(ioJPEG, fileName); }
  void LoadFromFilePCX(const std::string& fileName) { LoadFileWith(ioPCX, fileName); }
  void LoadFromFileBMP(const std::string& fileName) { LoadFileWith(ioBMP, fileName); }
  void LoadFromFileICO(const std::string& fileName) { LoadFileWith(ioICO, fileName); }
  void LoadFromFileCUR(const std::string& fileName) { LoadFileWith(ioCUR, fileName); }
  void LoadFromFilePNG(const std::string& fileName) { LoadFileWith(ioPNG, fileName); }
  void LoadFromFileTGA(const std::string& fileName) { LoadFileWith(ioTGA, fileName); }
  void LoadFromFilePXM(const std::string& fileName) { LoadFileWith(ioPXM, fileName); }
  void LoadFromFileJP2(const std::string& fileName) { LoadFileWith(ioJP2, fileName); }
  void LoadFromFileJ2K(const std::string& fileName) { LoadFileWith(ioJ2K, fileName); }
  void LoadFromFileWBMP(const std::string& fileName) { LoadFileWith(ioWBMP, fileName); }
  void LoadFromFilePSD(const std::string& fileName) { LoadFileWith(ioPSD, fileName); }

  void LoadFromStreamTIFF(TStream& stream) { LoadStreamWith(ioTIFF, stream); }
  void LoadFromStreamGIF(TStream& stream) { LoadStreamWith(ioGIF, stream); }
  void LoadFromStreamJpeg(TStream& stream) { LoadStreamWith(ioJPEG, stream); }
  void LoadFromStreamPCX(TStream& stream) { LoadStreamWith(ioPCX, stream); }
  void LoadFromStreamBMP(TStream& stream) { LoadStreamWith(ioBMP, stream); }
  void LoadFromStreamICO(TStream& stream) { LoadStreamWith(ioICO, stream); }
  void LoadFromStreamCUR(TStream& stream) { LoadStreamWith(ioCUR, stream); }
  void LoadFromStreamPNG(TStream& stream) { LoadStreamWith(ioPNG, stream); }
  void LoadFromStreamTGA(TStream& stream) { LoadStreamWith(ioTGA, stream); }
  void LoadFromStreamPXM(TStream& stream) { LoadStreamWith(ioPXM, stream); }
  void LoadFromStreamJP2(TStream& stream) { LoadStreamWith(ioJP2, stream); }
  void LoadFromStreamJ2K(TStream& stream) { LoadStreamWith(ioJ2K, stream); }
  void LoadFromStreamWBMP(TStream& stream) { LoadStreamWith(ioWBMP, stream); }
  void LoadFromStreamPSD(TStream& stream) { LoadStreamWith(ioPSD, stream); }

  // ---- parameters only (no pixels) ----------------------------------------------------
  void ParamsFromFile(const std::string& fileName);
  void ParamsFromFileFormat(const std::string& fileName, int fileType);
  void ParamsFromStream(TStream& stream);
  void ParamsFromStreamFormat(TStream& stream, int fileType);

  // ---- the row pipeline -----------------------------------------------------------------
  // A picture handed from reader to writer in bands of rows, never held
  // whole: what the converter uses when both ends can work so. The bitmap
  // takes no part; the record is filled and used as a load and a save fill
  // and use it.
  //
  // Opens fileName with the reader of fileType as rows in order, the record
  // filled as LoadFromFileFormat fills it. Null with AbortFlag clear when the
  // reader cannot give this picture row by row (load it whole then); null
  // with AbortFlag set when reading failed, as a load fails.
  std::unique_ptr<TIERowSource> OpenRowsFromFile(const std::string& fileName, int fileType);
  // Whether the writer of fileType takes these rows as they come, with the
  // record as it stands, and writes what saving the whole picture would.
  bool CanSaveRows(const TIERowSource& rows, int fileType) const;
  // Saves the rows as SaveToFileFormat saves a picture. The reader's
  // warnings arrive in Warning; when the reader failed, AbortFlag is set and
  // RowsReadReason says why.
  void SaveRowsToFile(TIERowSource& rows, const std::string& fileName, int fileType);
  const std::string& RowsReadReason() const { return rowsReadReason_; }

  // ---- saving ---------------------------------------------------------------------------
  // By the lower-case extension of fileName; an unknown extension sets the
  // abort flag and writes nothing.
  void SaveToFile(const std::string& fileName);
  // With the writer of a format id.
  void SaveToFileFormat(const std::string& fileName, int fileType);
  void SaveToStream(TStream& stream, int fileType);

  void SaveToFileTIFF(const std::string& fileName) { SaveFileWith(ioTIFF, fileName); }
  void SaveToFileGIF(const std::string& fileName) { SaveFileWith(ioGIF, fileName); }
  void SaveToFileJpeg(const std::string& fileName) { SaveFileWith(ioJPEG, fileName); }
  void SaveToFilePCX(const std::string& fileName) { SaveFileWith(ioPCX, fileName); }
  void SaveToFileBMP(const std::string& fileName) { SaveFileWith(ioBMP, fileName); }
  void SaveToFileICO(const std::string& fileName) { SaveFileWith(ioICO, fileName); }
  void SaveToFilePNG(const std::string& fileName) { SaveFileWith(ioPNG, fileName); }
  void SaveToFileTGA(const std::string& fileName) { SaveFileWith(ioTGA, fileName); }
  void SaveToFilePXM(const std::string& fileName) { SaveFileWith(ioPXM, fileName); }
  void SaveToFileJP2(const std::string& fileName) { SaveFileWith(ioJP2, fileName); }
  void SaveToFileJ2K(const std::string& fileName) { SaveFileWith(ioJ2K, fileName); }
  void SaveToFileWBMP(const std::string& fileName) { SaveFileWith(ioWBMP, fileName); }
  void SaveToFilePS(const std::string& fileName) { SaveFileWith(ioPS, fileName); }
  void SaveToFilePDF(const std::string& fileName) { SaveFileWith(ioPDF, fileName); }
  void SaveToFilePSD(const std::string& fileName) { SaveFileWith(ioPSD, fileName); }
  void SaveToFileWEBP(const std::string& fileName) { SaveFileWith(ioWEBP, fileName); }
  void SaveToFileAVIF(const std::string& fileName) { SaveFileWith(ioAVIF, fileName); }
  void SaveToFileJXL(const std::string& fileName) { SaveFileWith(ioJXL, fileName); }

  void SaveToStreamTIFF(TStream& stream) { SaveStreamWith(ioTIFF, stream); }
  void SaveToStreamGIF(TStream& stream) { SaveStreamWith(ioGIF, stream); }
  void SaveToStreamJpeg(TStream& stream) { SaveStreamWith(ioJPEG, stream); }
  void SaveToStreamPCX(TStream& stream) { SaveStreamWith(ioPCX, stream); }
  void SaveToStreamBMP(TStream& stream) { SaveStreamWith(ioBMP, stream); }
  void SaveToStreamICO(TStream& stream) { SaveStreamWith(ioICO, stream); }
  void SaveToStreamPNG(TStream& stream) { SaveStreamWith(ioPNG, stream); }
  void SaveToStreamTGA(TStream& stream) { SaveStreamWith(ioTGA, stream); }
  void SaveToStreamPXM(TStream& stream) { SaveStreamWith(ioPXM, stream); }
  void SaveToStreamJP2(TStream& stream) { SaveStreamWith(ioJP2, stream); }
  void SaveToStreamJ2K(TStream& stream) { SaveStreamWith(ioJ2K, stream); }
  void SaveToStreamWBMP(TStream& stream) { SaveStreamWith(ioWBMP, stream); }
  void SaveToStreamPS(TStream& stream) { SaveStreamWith(ioPS, stream); }
  void SaveToStreamPDF(TStream& stream) { SaveStreamWith(ioPDF, stream); }
  void SaveToStreamPSD(TStream& stream) { SaveStreamWith(ioPSD, stream); }

  // ---- more images in one TIFF file --------------------------------------------------
  // Insert adds the image to an existing little-endian TIFF as directory
  // TIFF_IMAGEINDEX (the last when the file has fewer); Replace takes that
  // directory out first. A file is changed through a copy that replaces it
  // only when the write succeeded. A missing file raises EFOpenError.
  void InsertToFileTIFF(const std::string& fileName) { ChangeTIFFFile(fileName, false); }
  void InsertToStreamTIFF(TStream& stream) { ChangeTIFFStream(stream, false); }
  void ReplaceFileTIFF(const std::string& fileName) { ChangeTIFFFile(fileName, true); }
  void ReplaceStreamTIFF(TStream& stream) { ChangeTIFFStream(stream, true); }

  // ---- multi-page PostScript and PDF documents ----------------------------------------
  // Create opens (creates or truncates) the file and starts the document;
  // each SaveTo adds the current image as a page (converted in place to
  // ie24RGB unless ie24RGB or ie1g); Close finishes the document and the file.
  // A PostScript file holds a complete document but its trailer between
  // calls; a PDF file gets each page as it is added and its page tree and
  // cross-reference table at Close. A failed write removes the file and ends
  // the document (later calls fail). File errors are exceptions.
  void CreatePSFile(const std::string& fileName);
  void SaveToPS();
  void ClosePSFile();
  void CreatePDFFile(const std::string& fileName);
  void SaveToPDF();
  void ClosePDFFile();

  // ---- every frame of a file ----------------------------------------------------------
  // Loads the frames (pages, images) of a file one after the other, by content
  // as LoadFromFileAuto does, and calls onFrame(index, count) after each with
  // the frame in the buffer and the record describing it; count is the number
  // of frames the file holds (1 for a still image). Returning false stops.
  // The callback may change the buffer and the record and run saves and
  // document steps; AbortFlag, AbortReason and Warning describe that frame's
  // load when it is called. When a frame cannot be read the walk ends with
  // AbortFlag and AbortReason set (the frames before it were delivered).
  // GIF frames come composed as a viewer shows them, or with asStored each
  // alone as the file stores it (its rectangle, GIF_XPOS/GIF_YPOS,
  // GIF_DELAYTIME, GIF_ACTION, transparent pixels in the alpha channel), ready
  // to go into another GIF unchanged. A GIF file is walked once.
  void LoadEveryFrame(const std::string& fileName, bool asStored,
                      const std::function<bool(int index, int count)>& onFrame);

  // ---- one file of several images -------------------------------------------------------
  // True for the formats a document may be: ioTIFF, ioGIF (an animation),
  // ioPDF and ioPS.
  static bool HoldsSeveralImages(int fileType);
  // BeginDocument starts a document of that format at fileName: it is written
  // into a temporary file beside it (SaveReplaces applies as for a save).
  // AddToDocument writes the current image, with the record's parameters, as
  // the next page or frame, converted as a save to that format converts it;
  // only that page is held in memory. EndDocument finishes the file and puts
  // it in place. A failure at any step ends the document and removes the
  // temporary file (AbortFlag and AbortReason say why); so do DropDocument
  // and destroying the TImageIO. Platform errors are exceptions, the
  // document then dropped too.
  void BeginDocument(const std::string& fileName, int fileType);
  void AddToDocument();
  void EndDocument();
  void DropDocument();
  bool DocumentOpen() const;
  // Pages or frames added to the open document.
  int DocumentPages() const;

  // ---- frame operations ---------------------------------------------------------------
  // True when the buffer's pixel format is in allowed (an empty set allows all).
  bool MakeConsistentBitmap(TIEPixelFormatSet allowed);
  // The component's progress method: calls OnProgress.
  void DoIntProgress(void* sender, int per);
  // A final 100 per-cent report, then OnFinishWork.
  void DoFinishWork();
  // DPIX or DPIY below 2 becomes the default resolution.
  void CheckDPI();
  // Stretches the image so that its pixels are square.
  void AdjustDPI();
  // Operations always run on the calling thread.
  bool IsInsideAsyncThreads() const { return false; }
  // Tells an attached viewer that the image changed (there is none).
  void Update() {}

 private:
  void BeginOperation();  // clears AbortReason and Warning
  void LoadFileWith(int fileType, const std::string& fileName);
  void LoadStreamWith(int fileType, TStream& stream);
  void SaveFileWith(int fileType, const std::string& fileName);
  void SaveStreamWith(int fileType, TStream& stream);
  void RunLoad(int fileType, TStream& stream, const std::string& fileName);
  void RunSave(int fileType, TStream& stream, TIESaveWriter writer, std::uint8_t conversion);
  void SaveFileThrough(int fileType, const std::string& fileName, TIESaveWriter writer, std::uint8_t conversion);
  // A save to a file ends here: the finished file put in place (or dropped
  // when the writer failed) and the record told what was written.
  void CommitFileSave(TIESafeTarget& target, const std::string& fileName, int fileType);
  void ChangeTIFFFile(const std::string& fileName, bool replace);
  void ChangeTIFFStream(TStream& stream, bool replace);
  void LoadByEntry(int fileType, TStream* stream, const std::string& fileName);
  void LoadExternal(int fileType, TStream* stream, const std::string& fileName);
  void ParamsRun(int fileType, TStream* stream, const std::string& fileName);
  bool ConvertForSave(std::uint8_t conversion);
  void FailNoReader(const std::string& reason);
  void FailNoWriter(const std::string& reason);
  TProgressRec MakeProgress(bool withCallback);
  void NoteFailure(int fileType, bool saving);

  bool PageReady(bool open, const char* what);
  // Starts a step of the open document; false (failed) when none is open.
  bool DocumentStep();
  struct TMultiPageDoc;
  struct TMultiPageDocDeleter {
    void operator()(TMultiPageDoc* doc) const;
  };
  using TMultiPageDocPtr = std::unique_ptr<TMultiPageDoc, TMultiPageDocDeleter>;
  void DropDoc(TMultiPageDocPtr& doc);
  // A three-step document's file, created (or truncated) at fileName.
  static TMultiPageDocPtr NewDocFile(const std::string& fileName);
  // One walk of a file whose reader hands every frame over in turn (GIF,
  // video): each frame becomes the buffer's image, described by the record.
  using TFrameSink = std::function<bool(TIEBitmap& frame, int index, int count)>;
  using TFrameWalk = std::function<void(TStream& stream, TProgressRec& progress, const TFrameSink& sink)>;
  void WalkFrames(const std::string& fileName, int fileType, const TFrameWalk& walk,
                  const std::function<bool(int index, int count)>& onFrame);

  std::unique_ptr<TIEBitmap> bitmap_;
  std::unique_ptr<TIOParamsVals> params_;
  std::string rowsReadReason_;  // the row reader's failure, kept apart from the writer's
  TMultiPageDocPtr psDoc_, pdfDoc_;
  TMultiPageDocPtr document_;  // BeginDocument's
};

}  // namespace pravik
