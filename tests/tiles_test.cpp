/*
 * Checks which texts count as the address of a tile and what web link comes out of them. The link
 * is built from the DID and the record key, while the collection and host are read from the
 * settings, so the tables follow a changed configuration. A second test runs parsed Markdown
 * through the same function.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "markdown/parse.h"
#include "tiles.h"

namespace {

TEST(Tiles, RecognisesOnlyWholeTileAddresses) {
  const std::string collection = tiles::settings().collection;
  const std::string host = tiles::settings().runner_host;
  const std::string did = "did:plc:abc123xyz";
  const std::string addr = "at://" + did + "/" + collection + "/3kq2tile";
  struct Case {
    std::string text;
    // Empty means that the text is no tile. White space around the address is ignored, but other
    // text beside it is not. The length limits are tested on both sides: 200 characters pass and
    // 201 fail after "did:plc:", and 512 pass and 513 fail for the key.
    std::optional<std::string> link;
  };
  const std::string link = "https://" + host + "/@" + did + "/3kq2tile";
  const Case cases[] = {
      {addr, link},
      {"  " + addr + "\n", link},
      {"\xE3\x80\x80" + addr, link},
      {"at://did:web:example.com/" + collection + "/a.b_c:d~e-f", "https://" + host + "/@did:web:example.com/a.b_c:d~e-f"},
      {"see " + addr, std::nullopt},
      {addr + " now", std::nullopt},
      {"at://" + did + "/app.other.thing/3kq2tile", std::nullopt},
      {"AT://" + did + "/" + collection + "/3kq2tile", std::nullopt},
      {"at://did:plc:" + std::string(200, 'a') + "/" + collection + "/k", "https://" + host + "/@did:plc:" + std::string(200, 'a') + "/k"},
      {"at://did:plc:" + std::string(201, 'a') + "/" + collection + "/k", std::nullopt},
      {"at://" + did + "/" + collection + "/" + std::string(512, 'k'), "https://" + host + "/@" + did + "/" + std::string(512, 'k')},
      {"at://" + did + "/" + collection + "/" + std::string(513, 'k'), std::nullopt},
      {"at:space/" + did + "/space.x/self/" + did + "/" + collection + "/3kq2tile", std::nullopt},
      {"at://" + did + "/" + collection + "/.", std::nullopt},
      {"at://" + did + "/" + collection + "/..", std::nullopt},
      {"at://" + did + "/" + collection + "/...", "https://" + host + "/@" + did + "/..."},
      {"at://" + did + "/" + collection + "/a/b", std::nullopt},
      {"at://" + did + "/" + collection + "x/k", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tiles::tile_link(c.text), c.link) << c.text;

  // The second form matches the pattern but carries no DID group, so it is no tile.
  const auto m = tiles::tile_pattern().match(QString::fromStdString(
      "at:space/" + did + "/space.x/self/" + did + "/" + collection + "/3kq2tile"));
  EXPECT_TRUE(m.hasMatch());
  // Qt reports -1 as the start of a group that took no part in the match, so a match alone does
  // not prove a tile: group 1 must be checked too.
  EXPECT_LT(m.capturedStart(1), 0);
}

TEST(Tiles, ParagraphTextIsWhatIsMatched) {
  const std::string collection = tiles::settings().collection;
  const std::string addr = "at://did:plc:abc/" + collection + "/k1";
  // An autolink's text is the address itself; a link with other text is not a tile.
  const auto text_of = [](const std::string& md) {
    // Expects the first block to be a paragraph. The text is returned by value, since the parsed
    // blocks are gone after this statement.
    return markdown::parse(md).at(0).as<markdown::Paragraph>()->text.text;
  };
  EXPECT_TRUE(tiles::tile_link(text_of("\n" + addr + "  \n")));
  // The visible text is "my tile"; the address is only the link's target and is not looked at.
  EXPECT_FALSE(tiles::tile_link(text_of("[my tile](" + addr + ")")));
}

}  // namespace
