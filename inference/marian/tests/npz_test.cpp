// Damaged or hostile .npy and .npz input fails with NpzError naming the file and the array, before
// anything is allocated for what it claims.
#include "inference/marian/npz.h"

#include <gtest/gtest.h>

#include "inference/marian/testing/test_archive.h"
#include "support/testing/temp_dir.h"

namespace inference::marian {
namespace {

// An .npy file (format 1.0) with `header` as its dictionary and `data_bytes` zero bytes after it.
std::vector<uint8_t> npy(const std::string& header, size_t data_bytes) {
  std::vector<uint8_t> out{0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  out.push_back(static_cast<uint8_t>(header.size() & 0xff));
  out.push_back(static_cast<uint8_t>(header.size() >> 8));
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + data_bytes, 0);
  return out;
}

std::string dict(const std::string& descr, const std::string& shape) {
  return "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
}

TEST(ParseNpy, ValidArray) {
  const auto array = parse_npy(npy(dict("<f4", "(2, 3)"), 24), "model.npz", "w");
  EXPECT_EQ(array.shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(array.data.size(), 24u);
}

TEST(ParseNpy, DamagedHeadersNameTheFileAndArray) {
  struct Case {
    const char* name;
    std::string header;
    size_t data_bytes;
  };
  const std::vector<Case> cases = {
      {"shape overflow", dict("<f4", "(4611686018427387904, 4)"), 0},
      {"shape past any member", dict("<f4", "(1000000, 1000000)"), 0},
      {"shape not a number", dict("<f4", "('x', 3)"), 0},
      {"negative shape", dict("<f4", "(-2, 3)"), 0},
      {"shape without end", "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3", 0},
      {"descr without end", "{'descr': '<f4", 0},
      {"truncated data", dict("<f4", "(2, 3)"), 20},
      {"unsupported type", dict("<c8", "(2,)"), 16},
      {"no shape", "{'descr': '<f4', 'fortran_order': False}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_npy(npy(c.header, c.data_bytes), "model.npz", "decoder_Wemb");
      ADD_FAILURE() << "accepted";
    } catch (const NpzError& e) {
      EXPECT_NE(std::string(e.what()).find("model.npz"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("decoder_Wemb"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "escaped as another error: " << e.what();
    }
  }
}

TEST(ReadNpz, MemberDeclaringMoreThanAnyArrayIsRefusedBeforeReading) {
  support::testing::TempDir tmp;
  const auto path = tmp / "model.npz";
  // A stored member whose headers claim about 3.75 GB.
  testing::run_python({"-c",
                       "import io, sys, struct, zipfile, numpy as np\n"
                       "b = io.BytesIO(); np.save(b, np.zeros(6, np.float32))\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z: z.writestr('w.npy', b.getvalue())\n"
                       "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                       "struct.pack_into('<I', d, 22, 0xF0000000)\n"
                       "struct.pack_into('<I', d, d.find(b'PK\\x01\\x02') + 24, 0xF0000000)\n"
                       "open(sys.argv[1], 'wb').write(d)",
                       path.string()});
  try {
    read_npz(path);
    ADD_FAILURE() << "accepted";
  } catch (const NpzError& e) {
    EXPECT_NE(std::string(e.what()).find("declares"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inference::marian
