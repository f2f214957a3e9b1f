// The three-step PostScript and PDF documents of TImageIO: one open file and
// one document of each kind at a time.
#include <filesystem>

#include "codecs/pdf/pdf.h"
#include "codecs/postscript/ps.h"
#include "imageio/imageio.h"

namespace pravik {

struct TImageIO::TMultiPageDoc {
  std::string FileName;
  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TIEPostScriptDoc> PS;
  std::unique_ptr<TIEPDFDoc> PDF;
  bool Finished = false;
  // A document not finished (dropped after a failed write, or never closed)
  // does not stay behind as a file.
  ~TMultiPageDoc() {
    if (Finished) return;
    Stream.reset();
    std::error_code ignored;
    std::filesystem::remove(IEPathFromUTF8(FileName), ignored);
  }
};

void TImageIO::TMultiPageDocDeleter::operator()(TMultiPageDoc* doc) const { delete doc; }

void TImageIO::DropDocument(TMultiPageDocPtr& doc) { doc.reset(); }

bool TImageIO::PageReady(bool open, const char* what) {
  BeginOperation();
  AbortFlag = false;
  if (!open) {
    AbortFlag = true;
    AbortReason = std::string("no ") + what + " document is open";
    return false;
  }
  if (!MakeConsistentBitmap(0)) return false;
  if (bitmap_->IsEmpty()) {
    AbortFlag = true;
    AbortReason = "there is no image to save";
    return false;
  }
  if (bitmap_->GetPixelFormat() != ie24RGB && bitmap_->GetPixelFormat() != ie1g)
    bitmap_->ConvertToPixelFormat(ie24RGB);
  return true;
}

void TImageIO::CreatePSFile(const std::string& fileName) {
  BeginOperation();
  AbortFlag = false;
  DropDocument(psDoc_);
  TMultiPageDocPtr doc(new TMultiPageDoc{fileName, std::make_unique<TFileStream>(fileName, TFileMode::fmCreate), {}, {}});
  TProgressRec progress = MakeProgress(false);
  doc->PS = IEPostScriptCreate(*doc->Stream, *params_, progress);
  if (!doc->PS) return DropDocument(doc);
  psDoc_ = std::move(doc);
}

void TImageIO::SaveToPS() {
  if (!PageReady(psDoc_ != nullptr, "PostScript")) return;
  TProgressRec progress = MakeProgress(true);
  IEPostScriptSave(*psDoc_->PS, *psDoc_->Stream, *bitmap_, progress, *params_);
  if (psDoc_->PS->Broken) DropDocument(psDoc_);
}

void TImageIO::ClosePSFile() {
  if (!psDoc_) return;
  BeginOperation();
  AbortFlag = false;
  TProgressRec progress = MakeProgress(false);
  IEPostScriptClose(*psDoc_->PS, *psDoc_->Stream, progress);
  if (psDoc_->PS->Broken || !psDoc_->Stream->Close()) {
    progress.Fail("could not write the PostScript document");
    return DropDocument(psDoc_);
  }
  psDoc_->Finished = true;
  psDoc_.reset();
}

void TImageIO::CreatePDFFile(const std::string& fileName) {
  BeginOperation();
  AbortFlag = false;
  DropDocument(pdfDoc_);
  pdfDoc_.reset(new TMultiPageDoc{fileName, std::make_unique<TFileStream>(fileName, TFileMode::fmCreate), {}, {}});
  pdfDoc_->PDF = IEPDFCreate(*params_);
}

void TImageIO::SaveToPDF() {
  if (!PageReady(pdfDoc_ != nullptr, "PDF")) return;
  TProgressRec progress = MakeProgress(true);
  IEPDFSave(*pdfDoc_->PDF, *bitmap_, *params_, progress);
}

void TImageIO::ClosePDFFile() {
  if (!pdfDoc_) return;
  BeginOperation();
  AbortFlag = false;
  TProgressRec progress = MakeProgress(false);
  IEPDFClose(*pdfDoc_->PDF, *pdfDoc_->Stream, *params_, progress);
  if (AbortFlag || !pdfDoc_->Stream->Close()) {
    progress.Fail("could not write the PDF document");
    return DropDocument(pdfDoc_);
  }
  pdfDoc_->Finished = true;
  pdfDoc_.reset();
}

}  // namespace pravik
