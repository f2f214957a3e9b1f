/*
 * Turns the command-line words into a TCliArguments and writes the help text, both from the one
 * table kOptions. Each table entry holds the short and long spelling, the value's name, the help
 * text and an Apply function that stores the value or returns why it is refused. ParseArguments
 * looks up each word in the table and calls its Apply. HelpText walks the same table in the same
 * order, so an entry added there is both accepted and documented. Combinations of options are not
 * checked here; main does that after parsing. Wrap lays every help paragraph to the terminal
 * width.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

#include "app/targets.h"

namespace pravik {

namespace {

// "" when text is a whole number within lo..hi (stored in value); else why not.
std::string ParseNumber(const std::string& text, int lo, int hi, int& value) {
  const char* end = text.data() + text.size();
  // from_chars takes an optional '-' but no '+' or leading space, so "+5" and " 5" stop at once,
  // and "10x" leaves ptr short of end.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return "\"" + text + "\" is not a number";
  // On out_of_range from_chars leaves value untouched, so the range test needs ec too. "101"
  // against 0..100 and "99999999999" both give the range message. A number that parsed but lies
  // outside lo..hi is already in value; the reason returned makes ParseArguments stop.
  if (ec == std::errc::result_out_of_range || value < lo || value > hi)
    return text + " is out of range (" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
  return {};
}

// Lower-case names, comma-separated in table order, for the unknown-format message.
std::string FormatNames() {
  std::string list;
  for (int i = 0; i < kTargetFormatCount; ++i) {
    std::string name = TargetFormat(i)->Name;
    // Only ASCII capitals change, so the result does not depend on the locale.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    list += (i == 0 ? "" : ", ") + name;
  }
  return list;
}

// HEIC's names: read from, never written (its encoder is GPL and
// patent-encumbered, and no peer writes it).
bool IsReadOnlyFormatName(std::string v) {
  for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Any case and one leading dot are accepted: ".HEIF" becomes "heif".
  if (!v.empty() && v.front() == '.') v.erase(0, 1);
  return v == "heic" || v == "heif" || v == "hif";
}

// One row of the option table. Apply runs once per occurrence, so a repeated option overwrites
// what the earlier one stored.
struct TOption {
  char Short;         // 0: none
  const char* Long;   // without the dashes
  const char* Value;  // the value's name in the help; null for a flag
  const char* Help;
  std::string (*Apply)(TCliArguments& a, const std::string& value);  // "" or why the value is refused
};

// The table order is the order in the help. FindShort and FindLong return the first match, so each
// letter and long name must appear only once. The '0' entry is the digit, not the NUL that marks
// no short form.
constexpr TOption kOptions[] = {
    {'f', "format", "FORMAT", "the format to convert to (required; see Formats below)",
     [](TCliArguments& a, const std::string& v) -> std::string {
       const int index = FindTargetFormat(v);
       // FindTargetFormat gives a negative index for an unknown name. HEIC's names get their own
       // message instead of the full list.
       if (index < 0 && IsReadOnlyFormatName(v))
         return "HEIC is read, not written; use AVIF or JPEG";
       if (index < 0) return "unknown format \"" + v + "\"; use one of " + FormatNames();
       a.FormatIndex = index;
       return {};
     }},
    {'q', "quality", "N", "0..100; what it controls depends on the format (see Formats below)",
     [](TCliArguments& a, const std::string& v) {
       int n = 0;
       std::string why = ParseNumber(v, 0, 100, n);
       if (why.empty()) a.Quality = n;
       return why;
     }},
    {0, "compress", "METHOD",
     "TIFF, PDF, PostScript, BMP, TGA: how the pixels are coded (the methods of each format are listed under "
     "Formats below, its default first); -q sets the quality of jpeg",
     [](TCliArguments& a, const std::string& v) {
       // Any text is kept here, because -f may come later on the line. main checks it against the
       // methods of the chosen format.
       a.Compression = v;
       return std::string();
     }},
    {'s', "icon-sizes", "LIST", "ICO: the images to write, a subset of 64,32,16 (default: all three)",
     [](TCliArguments& a, const std::string& v) {
       // Checked in main by ParseIconSizes.
       a.IconSizes = v;
       return std::string();
     }},
    {'n', "rename", "PATTERN",
     "the output's name without its extension: \"*\" stands for the source's name without its extension, "
     "\"%e\" for the source's extension (default: \"*\")",
     [](TCliArguments& a, const std::string& v) {
       // main replaces a blank pattern with "*" and then checks it with CheckRenamePattern.
       a.Pattern = v;
       return std::string();
     }},
    {'o', "output", "DIR", "write the outputs into DIR, created when missing (default: beside each source)",
     [](TCliArguments& a, const std::string& v) {
       a.OutputDir = v;
       return std::string();
     }},
    {'r', "recursive", nullptr,
     "convert the image files in folders given as input, and in their subfolders; with -o their tree is "
     "mirrored under DIR",
     [](TCliArguments& a, const std::string&) {
       a.Recursive = true;
       return std::string();
     }},
    {0, "files-from", "LIST", "read more input names from the file LIST (\"-\": standard input), one per line",
     [](TCliArguments& a, const std::string& v) {
       // "-" means standard input; main opens anything else as a file.
       a.FilesFrom = v;
       return std::string();
     }},
    {'0', "null", nullptr, "names in LIST end with a NUL character, as find -print0 writes them",
     [](TCliArguments& a, const std::string&) {
       // main refuses this without --files-from.
       a.NullSeparated = true;
       return std::string();
     }},
    {'y', "yes", nullptr, "replace existing outputs without asking",
     [](TCliArguments& a, const std::string&) {
       a.Yes = true;
       return std::string();
     }},
    {0, "no-clobber", nullptr,
     "never replace an existing output: skip its source (the default unless asking on a terminal)",
     [](TCliArguments& a, const std::string&) {
       a.NoClobber = true;
       return std::string();
     }},
    {0, "background", "COLOR",
     "the colour put behind transparent parts where the format keeps no transparency: white, black, #rrggbb "
     "or r,g,b (default: white)",
     [](TCliArguments& a, const std::string& v) -> std::string {
       const std::optional<TRGB> colour = ParseColour(v);
       // ParseColour gives no value for text it cannot read, and the background stays as it was.
       if (!colour) return "\"" + v + "\" is not a colour (white, black, #rrggbb or r,g,b)";
       a.Picture.Background = *colour;
       return {};
     }},
    {0, "no-auto-orient", nullptr,
     "keep the pixels as stored and the orientation tag as it is, instead of turning the picture upright",
     [](TCliArguments& a, const std::string&) {
       a.Picture.AutoOrient = false;
       return std::string();
     }},
    {'p', "preserve-dates", nullptr, "give each output the modification time of its source, as cp -p",
     [](TCliArguments& a, const std::string&) {
       a.Picture.PreserveDates = true;
       return std::string();
     }},
    {0, "strip", nullptr,
     "write no EXIF (GPS included), XMP, IPTC, comments or thumbnails; the colour profile stays, and the "
     "picture is turned upright first",
     [](TCliArguments& a, const std::string&) {
       a.Picture.Strip = true;
       return std::string();
     }},
    {0, "resize", "GEOMETRY",
     "resize as ImageMagick's geometry: W, xH, WxH (fit inside), WxH> (only shrink), WxH< (only enlarge), "
     "WxH! (exact), N%; Lanczos filter",
     [](TCliArguments& a, const std::string& v) {
       std::string why;
       // ParseGeometry's result is stored even when it fills why. The non-empty reason then stops
       // the parse.
       a.Picture.Resize = ParseGeometry(v, &why);
       return why;
     }},
    {0, "frames", "WHICH",
     "all: every frame of an animation or multi-page file, into the one output when the format holds several "
     "(GIF, TIFF, PDF, PS; the default) and into one file each otherwise (name-01.png ...); first: frame 1 only",
     [](TCliArguments& a, const std::string& v) -> std::string {
       if (v == "all") a.Frames = TFrameChoice::All;
       else if (v == "first") a.Frames = TFrameChoice::One, a.FrameNumber = 1;
       else return "\"" + v + "\" is neither all nor first";
       return {};
     }},
    {0, "frame", "N", "frame (page) N alone, counted from 1",
     [](TCliArguments& a, const std::string& v) {
       // The upper bound 1 << 30 is 1073741824. Frames switches to One only when the number is
       // accepted.
       const std::string why = ParseNumber(v, 1, 1 << 30, a.FrameNumber);
       if (why.empty()) a.Frames = TFrameChoice::One;
       return why;
     }},
    {0, "combine", "FILE",
     "write every input, in order and with all its frames, into the one document FILE (-f gif, tiff, pdf or "
     "ps); nothing is written when an input fails, unless --keep-going",
     [](TCliArguments& a, const std::string& v) -> std::string {
       // "--combine=" gives an empty name, refused here. main checks that the format can hold
       // several pages.
       if (v.empty()) return "the document needs a name";
       a.Combine = v;
       return {};
     }},
    {0, "keep-going", nullptr, "with --combine: leave out the inputs that fail and write the rest, each failure reported",
     [](TCliArguments& a, const std::string&) {
       a.KeepGoing = true;
       return std::string();
     }},
    {'j', "jobs", "N", "convert N files at a time (default: one per processor)",
     [](TCliArguments& a, const std::string& v) { return ParseNumber(v, 1, 1024, a.Jobs); }},
    {0, "fail", nullptr,
     "a damaged source (cut short, partly corrupt) fails instead of converting with a warning",
     [](TCliArguments& a, const std::string&) {
       a.Fail = true;
       return std::string();
     }},
    {0, "quiet", nullptr, "no progress bar and no summary; failed files are still reported",
     [](TCliArguments& a, const std::string&) {
       a.Quiet = true;
       return std::string();
     }},
    {0, "info", nullptr,
     "describe each file instead of converting it: format, size, pixels, frames, resolution, alpha, "
     "compression and metadata",
     [](TCliArguments& a, const std::string&) {
       a.Info = true;
       return std::string();
     }},
    {0, "json", nullptr, "with --info: one JSON object per file, one per line",
     [](TCliArguments& a, const std::string&) {
       a.Json = true;
       return std::string();
     }},
    {0, "list-formats", nullptr, "list the formats this build reads and writes, with their extensions",
     [](TCliArguments& a, const std::string&) {
       a.ListFormats = true;
       return std::string();
     }},
    {'h', "help", nullptr, "show this help",
     [](TCliArguments& a, const std::string&) {
       a.Help = true;
       return std::string();
     }},
    {0, "version", nullptr, "show the version and the codec libraries built in",
     [](TCliArguments& a, const std::string&) {
       a.Version = true;
       return std::string();
     }},
};

const TOption* FindShort(char c) {
  // A linear search; the table is small and searched once per option.
  for (const TOption& o : kOptions)
    if (o.Short == c) return &o;
  return nullptr;
}

const TOption* FindLong(const std::string& name) {
  for (const TOption& o : kOptions)
    if (name == o.Long) return &o;
  return nullptr;
}

// Words of text laid into lines of width columns, the first after lead, the
// others after indent spaces.
std::string Wrap(const std::string& lead, const std::string& text, std::size_t indent, std::size_t width) {
  // lead is printed first, then text starts at column indent. The first word is never moved to a
  // new line, even when it is longer than the width.
  std::string out = lead, line;
  std::size_t column = lead.size();
  // A lead wider than indent would push the text past its column, so the text starts on a fresh
  // line instead.
  if (column > indent) {  // the text starts on the next line
    out += "\n";
    column = 0;
  }
  // column is never above indent here: either lead was shorter, or it has just been reset to 0.
  out += std::string(indent - column, ' ');
  column = indent;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    // Words are split at single spaces. A run of spaces makes empty words, which are skipped
    // below.
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // At width 79 and column 75, a 6-letter word needs 75 + 1 + 6 = 82 columns, so it goes on a
    // new line at indent.
    if (!first && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + "\n";
}

}  // namespace

std::string ParseArguments(const std::vector<std::string>& args, TCliArguments& out) {
  bool options = true;
  // Words are handled left to right, so a later option overrides an earlier one, and files keep
  // their command-line order.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Words shorter than two characters or not starting with '-' are inputs, and so is every word
    // after "--".
    if (!options || arg.size() < 2 || arg[0] != '-') {
      out.Files.push_back(arg);  // "-" alone is a name too
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    // The value of an option that takes one: attached, or the next argument.
    auto take = [&](const TOption& o, const std::string& spelled, std::optional<std::string> attached) {
      if (o.Value == nullptr) {
        if (attached) return "option " + spelled + " takes no value";
        return o.Apply(out, {});
      }
      if (!attached) {
        if (i + 1 >= args.size()) return "option " + spelled + " needs a value (" + o.Value + ")";
        attached = args[++i];
      }
      const std::string why = o.Apply(out, *attached);
      // Names the option as it was spelled, for example "-q: 101 is out of range (0..100)".
      return why.empty() ? why : spelled + ": " + why;
    };
    std::string why;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // For "--quality=85" name is "quality" and the value is "85". "--format=" gives an empty
      // value rather than none.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const TOption* o = FindLong(name);
      if (o == nullptr) return "unknown option --" + name;
      why = take(*o, "--" + name, eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1)));
    } else {
      // Short flags can be bundled: "-ry" sets Recursive and Yes. "-yq85" sets Yes, then gives -q
      // the rest of the word, "85". "-qy" passes "y" to -q and is refused.
      for (std::size_t k = 1; k < arg.size() && why.empty(); ++k) {
        const TOption* o = FindShort(arg[k]);
        if (o == nullptr) return std::string("unknown option -") + arg[k];
        std::optional<std::string> attached;
        if (o->Value != nullptr && k + 1 < arg.size()) attached = arg.substr(k + 1);
        why = take(*o, std::string("-") + arg[k], attached);
        if (o->Value != nullptr) break;  // the rest of the word was its value
      }
    }
    // Parsing stops at the first refusal, and that reason is the whole result.
    if (!why.empty()) return why;
  }
  return {};
}

std::string HelpText(int columns) {
  // The width is one column less than the terminal and never below 39: 80 columns give 79, and a
  // width of 20 is raised to 40 - 1.
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 40)) - 1;
  std::string h =
      "Usage: pravik-convert -f FORMAT [OPTION]... FILE...\n"
      "       pravik-convert -f FORMAT [OPTION]... --files-from LIST\n"
      "       pravik-convert --info [--json] FILE...\n"
      "       pravik-convert --list-formats\n\n";
  h += Wrap("", "Converts image files to one format. Each output is named after its source, with the format's "
                "extension, and written beside it or into the folder given with -o. Every file is converted on "
                "its own: an output depends only on its source and the options, never on the other files or on -j.",
            0, width);
  h += "\nOptions:\n";
  for (const TOption& o : kOptions) {
    std::string lead = "  ";
    // Options without a short form get four spaces, so every long name starts in the same column.
    lead += o.Short != 0 ? std::string("-") + o.Short + ", " : "    ";
    lead += std::string("--") + o.Long;
    if (o.Value != nullptr) lead += std::string("=") + o.Value;
    h += Wrap(lead, o.Help, 26, width);
  }
  h += "\nFormats (-f, in any case; the extensions of their files work too):\n";
  for (int i = 0; i < kTargetFormatCount; ++i) {
    const TTargetFormat* t = TargetFormat(i);
    // Formats with a LoadedExtension get the fixed .pbm/.pgm/.ppm text instead of their Extension.
    std::string text = t->LoadedExtension != nullptr ? std::string("writes .pbm, .pgm or .ppm, as the picture is "
                                                                   "black and white, grey or colour")
                                                     : std::string("writes ") + t->Extension;
    if (const std::string aliases = TargetFormatAliases(i); !aliases.empty()) text += "; also " + aliases;
    const std::vector<std::string> methods = TargetCompressions(i);
    // The -q text comes from the format's own Quality description if it has one. Otherwise it
    // comes from a jpeg compression method, and failing both it says -q has no effect.
    if (t->Quality != nullptr) text += std::string("; -q: ") + t->Quality;
    else if (std::find(methods.begin(), methods.end(), "jpeg") != methods.end()) text += "; -q: the quality of --compress jpeg (default 90)";
    else text += "; -q has no effect";
    if (!methods.empty()) {
      text += "; --compress: ";
      // The first method is marked as the default, matching main, which takes methods.front() when
      // --compress is absent.
      for (std::size_t m = 0; m < methods.size(); ++m) text += (m == 0 ? "" : ", ") + methods[m] + (m == 0 ? " (default)" : "");
      if (methods.front() == "auto") text += " (auto: a JPEG source's own data, CCITT G4 for black and white, lossless for the rest)";
    }
    std::string name = t->Name;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Format names are lower-cased and their text is laid at column 12.
    h += Wrap("  " + name, text, 12, width);
  }
  h += "\n";
  h += Wrap("", "An output never replaces another input of the batch, nor an output written earlier in the "
                "same run: when a.png and a.jpg would both become a.bmp, the first is converted and the second "
                "is reported (-n '*-%e' gives a-png.bmp and a-jpg.bmp). Existing files are replaced only with "
                "-y or when you answer y or a to the question; links are replaced, not written through; "
                "read-only files are never replaced. A damaged source converts with a warning (see --fail).",
            0, width);
  h += "\nExamples:\n";
  const std::pair<const char*, const char*> examples[] = {
      {"pravik-convert -f png scans/*", "every file of a folder to PNG, beside its source"},
      {"pravik-convert -f jpeg -q 85 -o web/ photos/*.png", "photos to JPEG at quality 85, into web/"},
      {"find . -name '*.tif' -print0 | pravik-convert -0 --files-from - -f png",
       "every TIFF file under the current folder to PNG, beside its source"},
      {"pravik-convert -r -f png -o out/ pics/", "pics/ and its subfolders to PNG, the tree mirrored in out/"},
      {"pravik-convert -f pdf --combine scans.pdf page*.jpg", "the pages, in the order given, into one PDF"},
      {"pravik-convert -f png --frames all anim.gif", "every frame of an animation to anim-01.png, anim-02.png ..."},
  };
  // Each command stands alone on its line, with the explanation wrapped below it at column 6.
  for (const auto& [command, text] : examples) h += "  " + std::string(command) + "\n" + Wrap("", text, 6, width);
  h += "\nExit status:\n";
  const std::pair<const char*, const char*> statuses[] = {
      {"0", "every file converted (some perhaps with a warning) or skipped because its output exists"},
      {"1", "a file failed (not an image, damaged with --fail, refused target, write error)"},
      {"2", "bad arguments, or a format this build cannot write"},
      {"130", "interrupted (Ctrl+C)"},
      {"143", "terminated (SIGTERM)"},
  };
  // The status codes are padded to column 8, with their meaning beside them.
  for (const auto& [code, text] : statuses) h += Wrap(std::string("  ") + code, text, 8, width);
  return h;
}

}  // namespace pravik
