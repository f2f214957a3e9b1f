#include "cli/convert.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <thread>

#include "app/main.h"
#include "app/names.h"
#include "cli/terminal.h"
#include "imageio/codec_table.h"
#include "imageio/registry.h"
#include "imageio/base/process.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};

constexpr const char* kProgram = "pravik-convert: ";

// ---- the replace question ----------------------------------------------------------------------

// Answered by the policy, or asked on the terminal: y/n for this file, a/q
// for this one and every later one.
class TReplaceQuestion {
 public:
  TReplaceQuestion(TReplacePolicy policy, TTerminalProgress& progress) : policy_(policy), progress_(progress) {}

  bool Replace(const std::string& target) {
    return progress_.Exclusive([&] {
      if (policy_ != TReplacePolicy::Ask || gStop) return policy_ == TReplacePolicy::Yes && !gStop;
      const std::string question = kProgram + std::string("replace ") + Printable(ExtractFileName(target)) +
                                   " in " + Printable(ExtractFilePath(target).empty() ? "." : ExtractFilePath(target)) +
                                   "? [y/n/a/q] ";
      for (;;) {
        std::fprintf(stderr, "%s", question.c_str());
        std::fflush(stderr);
        const std::optional<std::string> answer = ReadAnswerLine(gStop);
        if (!answer) {
          std::fprintf(stderr, "\n");
          if (!gStop) policy_ = TReplacePolicy::No;  // no more answers will come
          return false;
        }
        std::string a = Trim(*answer);
        for (char& c : a) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        struct Reply {
          const char* Word;
          bool Replace;
          bool ForAll;
        };
        static constexpr Reply kReplies[] = {
            {"y", true, false}, {"yes", true, false}, {"n", false, false}, {"no", false, false}, {"", false, false},
            {"a", true, true},  {"all", true, true},  {"q", false, true},  {"none", false, true},
        };
        for (const Reply& r : kReplies) {
          if (a != r.Word) continue;
          if (r.ForAll) policy_ = r.Replace ? TReplacePolicy::Yes : TReplacePolicy::No;
          return r.Replace;
        }
        std::fprintf(stderr, "%sy: replace it, n: keep it, a: replace it and all later ones, "
                             "q: keep it and all later ones\n", kProgram);
      }
    });
  }

 private:
  TReplacePolicy policy_;  // guarded by the progress lock
  TTerminalProgress& progress_;
};

// Other boxes (none during a file's conversion) become lines.
class TCliMessageBox : public IMessageBox {
 public:
  explicit TCliMessageBox(TTerminalProgress& progress) : progress_(progress) {}
  int ShowMessage(const std::string& text, const std::string& caption, int) override {
    progress_.Print(kProgram + Printable(caption + ": " + text));
    return idNo;
  }

 private:
  TTerminalProgress& progress_;
};

// Messages are "handled" by looking at the stop request: a signal works like
// the window's Cancel button.
class TCliApplication : public IApplication {
 public:
  void ProcessMessages() override {
    if (gStop && Dlg != nullptr && !Dlg->isStopped) Dlg->btnCancelClick(nullptr);
  }
  void Terminate() override {}
  void SetOnException(std::function<void()>) override {}
  TmainDlg* Dlg = nullptr;
};

// The engine reports each load and save from 0 to 100; it knows which part of
// the file (frame, half, source of a combine) that is.
class TCliProgressBar : public IProgressBar {
 public:
  TCliProgressBar(TTerminalProgress& progress, const TCliApplication& application)
      : progress_(progress), application_(application) {}
  void SetMax(int) override {}
  void SetPosition(int position) override {
    if (application_.Dlg != nullptr) progress_.Fraction(File, application_.Dlg->FileFraction(position));
  }
  std::string File;

 private:
  TTerminalProgress& progress_;
  const TCliApplication& application_;
};

// One job: its own engine and TImageIO, with the options as its settings.
class TJob {
 public:
  TJob(const TCliOptions& options, TBatchPlan& plan, TReplaceQuestion& question, TTerminalProgress& progress)
      : messages_(progress), conversion_(progress, application_), dlg_(Ports()) {
    settings_.FormatIndex = options.FormatIndex;
    settings_.Target.Quality = options.Quality;
    settings_.Target.ReuseCoding = !options.Quality;  // -q asks for a new coding
    settings_.Target.Compression = options.Compression;
    settings_.Target.IconSizes = options.IconSizes;
    settings_.Picture = options.Picture;
    settings_.Frames = options.Frames;
    settings_.FrameNumber = options.FrameNumber;
    application_.Dlg = &dlg_;
    dlg_.Settings = [this] { return settings_; };
    dlg_.FreshRecordPerFile = true;
    dlg_.Plan = &plan;
    dlg_.WarningsFail = options.WarningsFail;
    dlg_.ConfirmReplace = [&question](const std::string& target) { return question.Replace(target); };
    pattern_ = options.Pattern;
  }

  TFileResult Convert(const std::string& sourceFolder, const std::string& name, const std::string& outFolder,
                      const std::string& path) {
    conversion_.File = path;
    settings_.Pattern = SourcePattern(pattern_, name);
    return dlg_.ConvertFile(sourceFolder, name, outFolder);
  }

  TCombineResult Combine(const std::vector<std::string>& sources, const std::string& target, bool keepGoing) {
    conversion_.File = target;
    return dlg_.CombineFiles(sources, target, keepGoing);
  }

 private:
  TMainDlgPorts Ports() {
    TMainDlgPorts p;
    p.barConversion = &conversion_;
    p.messages = &messages_;
    p.application = &application_;
    return p;
  }

  std::string pattern_;
  TBatchSettings settings_;
  TCliMessageBox messages_;
  TCliApplication application_;
  TCliProgressBar conversion_;
  TmainDlg dlg_;
};

// ---- planning ---------------------------------------------------------------------------------

struct TPlannedFile {
  std::string Path;          // as given, or found under a folder given
  std::string SourceFolder;  // "" or ending in a delimiter
  std::string Name;
  std::string OutFolder;
  std::vector<std::string> Targets;  // the names its output may get
};

std::string PathKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(IEPathFromUTF8(path), ec);
  if (ec) return path;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(p, ec);
  return IEPathToUTF8(ec ? p.lexically_normal() : canonical);
}

// Files that share a path (a target, or one's target is another's source)
// must run one after the other in command-line order, so that parallel runs
// end as a serial run does. Returns groups of file indexes, each in order.
std::vector<std::vector<std::size_t>> Chains(const std::vector<TPlannedFile>& files) {
  std::vector<std::size_t> parent(files.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::map<std::string, std::size_t> owner;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> keys{PathKey(files[i].Path)};
    for (const std::string& t : files[i].Targets) keys.push_back(PathKey(t));
    for (const std::string& key : keys) {
      const auto [it, fresh] = owner.emplace(key, i);
      if (!fresh) parent[find(i)] = find(it->second);
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;  // by root; members in command-line order
  for (std::size_t i = 0; i < files.size(); ++i) groups[find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> chains;
  for (auto& [root, members] : groups) chains.push_back(std::move(members));
  std::sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return chains;
}

// The image files under a folder, in name order, each with the folder it
// sits in relative to the top ("" at the top). Links to folders are not
// followed (a loop would never end); files the build cannot read by their
// extension are left out, as a photo folder's notes and sidecars should be.
std::vector<std::pair<std::string, std::string>> Walk(const std::string& top, std::string& error) {
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code ec;
  const fs::path root = IEPathFromUTF8(top);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind) || !IsKnownFormat(IEPathToUTF8(it->path().filename()))) continue;
    const fs::path relative = it->path().parent_path().lexically_relative(root);
    found.emplace_back(IEPathToUTF8(it->path()), relative == "." ? std::string() : IEPathToUTF8(relative));
  }
  if (ec) error = ec.message();
  std::sort(found.begin(), found.end());
  return found;
}

// --combine: every planned source into the one document, in order, on one
// job (pages go in one after the other).
int RunCombine(const TCliOptions& options, const std::vector<TPlannedFile>& planned,
               const std::vector<std::string>& failures) {
  TTerminalProgress progress(options.Progress, 1);
  for (const std::string& line : failures) progress.Print(kProgram + Printable(line));
  std::vector<std::string> sources;
  for (const TPlannedFile& f : planned) sources.push_back(f.Path);
  TReplaceQuestion question(options.Replace, progress);
  TBatchPlan batchPlan(sources);
  TJob job(options, batchPlan, question, progress);
  TCombineResult result;
  const bool stopEarly = !failures.empty() && !options.KeepGoing;
  if (stopEarly) {
    result.Document.Target = options.Combine;
    result.Document.Status = TFileStatus::Refused;
    result.Document.Reason = "stopped by " + failures.front();
  } else {
    progress.Start(options.Combine);
    result = job.Combine(sources, options.Combine, options.KeepGoing);
    progress.Done(options.Combine);
  }
  progress.Finish();

  TBatchSummary summary;
  summary.Total = static_cast<int>(planned.size() + failures.size());
  summary.Failed = static_cast<int>(failures.size());
  for (std::size_t i = 0; i < result.Inputs.size(); ++i) {
    const TFileResult& in = result.Inputs[i];
    if (in.Status == TFileStatus::Stopped) continue;
    if (const std::string line = FailureLine(planned[i].Path, in); !line.empty())
      std::fprintf(stderr, "%s%s\n", kProgram, Printable(line).c_str());
    summary.Add(planned[i].Path, in);
  }
  const TFileResult& doc = result.Document;
  const std::string name = Printable(doc.Target);
  bool written = doc.Status == TFileStatus::Converted;
  if (doc.Status == TFileStatus::Skipped) {
    std::fprintf(stderr, "%sskipped, %s exists\n", kProgram, name.c_str());
  } else if (!written && doc.Status != TFileStatus::Stopped) {
    std::fprintf(stderr, "%s%s not written: %s\n", kProgram, name.c_str(), Printable(doc.Reason).c_str());
  } else if (written && !doc.Warning.empty()) {
    std::fprintf(stderr, "%s%s: written with a warning: %s\n", kProgram, name.c_str(), Printable(doc.Warning).c_str());
  }
  if (options.Summary) {
    std::string line = std::to_string(written ? summary.Converted : 0) + " of " + std::to_string(summary.Total) +
                       " file(s) combined" + (written ? " into " + name : std::string());
    if (written && summary.Warned > 0) line += ", " + std::to_string(summary.Warned) + " with a warning";
    if (summary.Failed > 0) line += ", " + std::to_string(summary.Failed) + " failed";
    if (!written) line += ", " + name + " not written";
    if (gStop) line += ", stopped";
    std::fprintf(stderr, "%s%s\n", kProgram, line.c_str());
  }
  if (gStop) return kExitSignalBase + std::max(StopSignal(), 0);
  const bool clean = (written || doc.Status == TFileStatus::Skipped) && summary.Failed == 0;
  return clean ? kExitConverted : kExitSomeFailed;
}

}  // namespace

void RequestStop(int signal) {
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  gStop = true;
}

int StopSignal() { return gSignal; }

std::string SourcePattern(const std::string& pattern, const std::string& name) {
  std::string ext = IEExtractFileExt(name);
  if (!ext.empty()) ext.erase(0, 1);
  return ReplaceAll(pattern, "%e", ext);
}

int RunConvert(const TCliOptions& options) {
  const TTargetFormat* format = TargetFormat(options.FormatIndex);
  if (format == nullptr) return kExitUsage;
  IEFileFormatCount();  // fill the registry before the jobs start

  std::vector<TPlannedFile> planned;
  std::vector<std::string> failures;  // inputs that are no files
  auto plan = [&](const std::string& path, const std::string& outFolder) {
    TPlannedFile f;
    f.Path = path;
    f.SourceFolder = ExtractFilePath(path);
    f.Name = ExtractFileName(path);
    f.OutFolder = outFolder.empty() ? f.SourceFolder : WithTrailingDelimiter(outFolder);
    const std::string stem = ApplyRenamePattern(SourcePattern(options.Pattern, f.Name), StripExtension(f.Name));
    for (const std::string& ext : TargetExtensions(options.FormatIndex)) f.Targets.push_back(f.OutFolder + stem + ext);
    planned.push_back(std::move(f));
  };
  for (const std::string& path : options.Files) {
    if (IEFileExists(path)) {
      plan(path, options.OutputDir);
    } else if (!IEDirectoryExists(path)) {
      failures.push_back(path + ": no such file");
    } else if (!options.Recursive) {
      failures.push_back(path + ": is a folder (use -r to convert the files in it)");
    } else {
      std::string error;
      for (const auto& [file, relative] : Walk(path, error)) {
        std::string out = options.OutputDir;
        if (!out.empty() && !relative.empty()) {
          out = IEPathToUTF8(IEPathFromUTF8(out) / IEPathFromUTF8(relative));
          std::error_code ec;
          fs::create_directories(IEPathFromUTF8(out), ec);  // a failure shows when the file is written
        }
        plan(file, out);
      }
      if (!error.empty()) failures.push_back(path + ": " + error);
    }
  }

  if (!options.Combine.empty()) return RunCombine(options, planned, failures);

  TTerminalProgress progress(options.Progress, static_cast<int>(planned.size() + failures.size()));
  for (const std::string& line : failures) {
    progress.Print(kProgram + Printable(line));
    progress.Skip();
  }
  const std::vector<std::vector<std::size_t>> chains = Chains(planned);
  std::vector<TFileResult> results(planned.size());
  std::vector<char> ran(planned.size(), 0);  // one byte each: jobs write their own entries
  TReplaceQuestion question(options.Replace, progress);
  std::vector<std::string> sources;
  for (const TPlannedFile& f : planned) sources.push_back(f.Path);
  TBatchPlan batchPlan(sources);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    TJob job(options, batchPlan, question, progress);
    for (std::size_t c; (c = next++) < chains.size();) {
      for (std::size_t i : chains[c]) {
        if (gStop) return;
        const TPlannedFile& f = planned[i];
        progress.Start(f.Path);
        TFileResult& r = results[i];
        r = job.Convert(f.SourceFolder, f.Name, f.OutFolder, f.Path);
        if (gStop && r.Status == TFileStatus::Skipped) r.Status = TFileStatus::Stopped;  // stopped at the question
        ran[i] = 1;
        if (const std::string line = FailureLine(f.Path, r); !line.empty() && r.Status != TFileStatus::Stopped)
          progress.Print(kProgram + Printable(line));
        progress.Done(f.Path);
      }
    }
  };
  const std::size_t asked = static_cast<std::size_t>(std::max(options.Jobs, 1));
  const std::size_t jobs = std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(chains.size(), 1));
  // Fewer files than jobs: the jobs left over work inside the images (set
  // before the first load, as process-wide settings are).
  iegCodecThreads = static_cast<int>(std::max<std::size_t>(1, asked / jobs));
  if (jobs == 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
  }
  progress.Finish();

  TBatchSummary summary;
  summary.Total = static_cast<int>(planned.size() + failures.size());
  summary.Failed = static_cast<int>(failures.size());
  for (std::size_t i = 0; i < planned.size(); ++i)
    if (ran[i]) summary.Add(planned[i].Path, results[i]);
  if (options.Summary) {
    std::string line = kProgram + summary.Text();
    line.pop_back();  // the final full stop
    if (gStop) line += ", stopped";
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (gStop) return kExitSignalBase + std::max(StopSignal(), 0);
  return summary.Failed == 0 ? kExitConverted : kExitSomeFailed;
}

}  // namespace pravik
