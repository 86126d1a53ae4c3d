// The reader of dub's description, whose text comes from a program outside
// quarvex (and from whatever a recipe's commands print into it). Any bytes
// give a model or an Error, never a crash, a leak or another exception; a
// model's packages come in build order (each once, a package after those it
// links, the root last), and every question the builder asks of a package
// has an answer. The input is the description, then, after the first byte
// 0xFF (which JSON text never holds), the options list.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "dub_description.h"
#include "error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\xFF');
  const std::string_view json = input.substr(0, cut);
  const std::string_view options = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  dub_description::Description d;
  try {
    d = dub_description::parse(json, options);
  } catch (const Error& e) {
    QX_FUZZ_CHECK(!e.message().empty());
    return 0;
  }
  QX_FUZZ_CHECK(!d.packages.empty());
  QX_FUZZ_CHECK(d.root().name == d.rootPackage);
  const bool aloneForALibrary = d.root().targetType == dub_description::TargetType::library ||
                                d.root().targetType == dub_description::TargetType::staticLibrary;
  QX_FUZZ_CHECK(!aloneForALibrary || d.packages.size() == 1);
  std::set<std::string> built;
  const dub_description::Tools tools{"ldmd2", "dub", "2100"};
  for (const dub_description::Package& p : d.packages) {
    QX_FUZZ_CHECK(built.insert(p.name).second);
    if (!aloneForALibrary) {
      for (const std::string& dep : p.dependencies) QX_FUZZ_CHECK(built.count(dep) == 1);
    }
    (void)dub_description::compileSwitches(d, p);
    (void)dub_description::compilerEnvironment(p);
    (void)dub_description::packageLine(d, p, d.configuration);
    for (const auto kind : {dub_description::CommandKind::preGenerate, dub_description::CommandKind::preBuild,
                            dub_description::CommandKind::postBuild}) {
      (void)dub_description::commandEnvironment(d, p, kind, tools);
    }
    for (const std::string& option : p.options) QX_FUZZ_CHECK(!dub_description::optionSwitches(option, true).empty());
  }
  return 0;
}
