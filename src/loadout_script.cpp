// The statements of the catalogue's weapons and the loadout script writer.
#include "loadout_script.h"

#include <iterator>
#include <string>

#include "files.h"

namespace {

// The statement that gives the weapon the game calls `game_name`, and the
// one that makes it the weapon in hand.
std::string GiveStatement(const std::string& game_name) {
  return "level.player giveWeapon(\"" + game_name + "\");";
}

std::string SwitchStatement(const std::string& game_name) {
  return "level.player switchToWeapon(\"" + game_name + "\");";
}

// The grenade every loadout gives.
constexpr char kGrenade[] = "fraggrenade";

// The script around the loadout block: lines 1 to 22, then (after the six
// block lines) lines 29 to 100. The odd spots (the brace joined to the first
// `if` on line 2, one tab on line 14, lines of one space next to empty ones,
// the spacing in the println texts) are what the game has always received.
// One literal per line of the script, however long.
// clang-format off
constexpr const char* kScriptHead[] = {
    "give_loadout()",
    "\t{if(!(isdefined(game[\"gaveweapons\"])))",
    "\t{",
    "\t\tgame[\"gaveweapons\"] = 0;",
    "\t}",
    " ",
    "\tif(!(isdefined (level.campaign)))",
    "\t{",
    "\t\tlevel.campaign = \"american\";",
    "\t}",
    " ",
    "\tif((level.script == \"burnville\") || (level.script == \"burnville_nolight\"))",
    "\t{",
    "\tsetCvar(\"cg_deadscreen_levelname\", \"levelshots/level_name_text/hud@Ste_Mere_Eglise.tga\");",
    "\t\tsetCvar(\"cg_victoryscreen_levelname\", \"levelshots/level_name_text/hud@Ste_Mere_Eglise.tga\");",
    "\t\tthread setup_american();",
    "\t\tlevel.campaign = \"american\";",
    "",
    "\t\tif(game[\"gaveweapons\"] == 1)",
    "\t\t\treturn;",
    "\t\t// weapons carry over if given",
    " ",
};

constexpr char kBlockIndent[] = "\t\t";

constexpr const char* kScriptTail[] = {
    " ",
    "\t\tgame[\"gaveweapons\"] = 1;",
    "\t\treturn;",
    "\t\t}",
    " ",
    " ",
    "\tif(level.script == \"testfallback\")",
    "\t{",
    "\t\tlevel.campaign = \"american\";",
    " ",
    "\t\tlevel.player giveWeapon(\"bar\");",
    "\t\tlevel.player switchToWeapon(\"bar\");",
    " ",
    "\t\tgame[\"gaveweapons\"] = 1;",
    "\t\treturn;",
    "\t}",
    "",
    "\t//------------------------------------",
    "\t// level.script is not a single player level. give default weapons.",
    "\tprintln (\"Z:     No level listing in _loadout.gsc, giving default guns\");",
    " ",
    "\tthread setup_american();",
    "\tlevel.campaign = \"american\";",
    " ",
    "\tlevel.player giveWeapon(\"fg42\");",
    "\tlevel.player giveWeapon(\"thompson\");",
    "\tlevel.player giveWeapon(\"colt\");",
    "\tlevel.player giveWeapon(\"fraggrenade\");",
    "\tlevel.player switchToWeapon(\"fg42\");",
    "\t//------------------------------------",
    "}",
    " ",
    "refill_ammo()",
    "{",
    "\tweapons[0] = \"mp40\";",
    "\tweapons[1] = \"kar98k\";",
    "\tweapons[2] = \"bar\";",
    "\tweapons[3] = \"bren\";",
    "\tweapons[4] = \"colt\";",
    "\tweapons[5] = \"enfield\";",
    "\tweapons[6] = \"fg42\";",
    "\tweapons[7] = \"luger\";",
    "\tweapons[8] = \"m1carbine\";",
    "\tweapons[9] = \"m1garand\";",
    "\tweapons[10] = \"mosin_nagant\";",
    "\tweapons[11] = \"mp44\";",
    "\tweapons[12] = \"ppsh\";",
    "\tweapons[13] = \"springfield\";",
    "\tweapons[14] = \"sten\";",
    "\tweapons[15] = \"thompson\";",
    "\tweapons[16] = \"fraggrenade\";",
    "\tweapons[17] = \"MK1britishfrag\";",
    "\tweapons[18] = \"RGD-33russianfrag\";",
    "\tweapons[19] = \"Stielhandgranate\";",
    "\tweapons[20] = \"panzerfaust\";",
    " ",
    "\tfor (i=0;i<weapons.size;i++)",
    "\t{",
    "\t\tif (level.player hasWeapon(weapons[i]))",
    "\t\t{",
    "\t\t\tlevel.player giveMaxAmmo(weapons[i]);",
    "\t\t\tprintln (\"z:           giving the player max ammo for: \", weapons[i]);",
    "\t\t}",
    "\t}",
    "}",
    " ",
    "setup_american()",
    "{",
    "\tsetCvar(\"cg_deadscreen_backdrop\", \"levelshots/deadscreen/defeat_american.tga\");",
    "\tsetCvar(\"cg_victoryscreen_backdrop\", \"levelshots/victoryscreen/victory_american.jpg\");",
    "\tsetCvar(\"ui_campaign\", \"american\");",
    "}",
};

// clang-format on

static_assert(std::size(kScriptHead) + std::tuple_size<LoadoutBlock>::value +
                      std::size(kScriptTail) ==
                  100,
              "the script has 100 lines");

// Writes one line with a CR LF line end and hands it to the system at once.
// Returns false, with the reason in `why`, on the first failure.
bool WriteLine(PlainFileWriter* file, const char* indent,
               const std::string& text, std::string* why) {
  return file->Write(indent + text + "\r\n", why);
}

}  // namespace

std::string GetOutput1(int code) {
  const Weapon* weapon = FindWeapon(code);
  return weapon != nullptr ? GiveStatement(weapon->game_name) : std::string();
}

std::string GetOutput2(int code) {
  const Weapon* weapon = FindWeapon(code);
  return weapon != nullptr ? SwitchStatement(weapon->game_name) : std::string();
}

LoadoutBlock BuildLoadoutBlock(const Choices& choices) {
  LoadoutBlock block;
  block[1] = GetOutput1(choices.primary);
  block[2] = GetOutput1(choices.secondary);
  block[3] = GetOutput1(choices.pistol);
  block[4] = GiveStatement(kGrenade);
  block[5] = GetOutput2(choices.primary);
  return block;
}

bool WriteLoadoutScript(const LoadoutBlock& block, ScriptWritten* written,
                        std::string* why) {
  // The CR LF line ends are written by us, so the script is the same bytes
  // on every platform. Only a regular file, or nothing yet, is written to.
  PlainFileWriter file;
  if (!file.Open(kScriptPath, why)) {
    return false;
  }
  bool ok = true;
  for (const char* line : kScriptHead) {
    ok = ok && WriteLine(&file, "", line, why);
  }
  for (const std::string& statement : block) {
    ok = ok && WriteLine(&file, kBlockIndent, statement, why);
  }
  for (const char* line : kScriptTail) {
    ok = ok && WriteLine(&file, "", line, why);
  }
  std::string close_why;
  if (!file.Close(&close_why) && ok) {
    *why = close_why;
    return false;
  }
  written->crc32 = file.Crc32();
  written->size = file.Size();
  return ok;
}
