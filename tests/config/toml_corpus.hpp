// Real-looking TOML files for the round-trip test and the fuzz replay.
#pragma once

namespace tessild::config::test {

// Real-looking files: comments, both line ends, dotted keys, inline tables,
// arrays of tables, every string kind, date-times, numbers, no final newline,
// a leading byte-order mark.
inline const char* const toml_corpus[] = {
    "",
    "\n\n",
    "# only a comment",
    "# tessild configuration\r\n\r\n[harness]\r\ncommand = \"claude\" # the agent\r\n"
    "args = [\"--acp\"]\r\n\r\n[workspace]\r\npath = 'C:\\Users\\me\\src'\r\n",
    "[harness]\ncommand=\"x\"\nargs = [\n  \"a\",  # first\n  'b',\n]\nenv = {A=\"1\",B = '2'}\n",
    "harness.command = \"x\"\nharness . args = []\n\"workspace\".path = \"/w\"\n",
    "  [ tessil ]  # indented header\n\tapi_url = \"http://localhost\"\t\n",
    "[[plugins]]\nname = \"a\"\n[[plugins]]\nname = \"b\"\n[plugins.extra]\nx = 1\n",
    "s1 = \"\"\"\nmulti\nline \\\n  joined\"\"\"\ns2 = '''\nraw ''\\n'''\ns3 = \"\"\"a\"\"\"\"\"\n"
    "s4 = '''x'''''\n",
    "odt = 1979-05-27T07:32:00Z\nldt = 1979-05-27 07:32:00.999\nld = 1979-05-27\nlt = 07:32:00\n"
    "hex = 0xDEAD_beef\noct = 0o755\nbin = 0b1101\nf = -1.5e+3\ninf1 = +inf\nn = nan\nb = true\n",
    "[a]\nk = { nested = { deep = [1, 2, { x = \"y\" }] }, e = {} }\n# trailing comment\n\n\n",
    "\"quoted key\" = 1\n'literal key' = 2\n\"esc\\u00e9\" = 3\n[\"sect.ion\"]\n\"\" = 4\n",
    "[workspace]\npath = \"/w\"\r\n[harness]\ncommand = \"mixed line ends\"",
    "arr = [ [1, 2], [\"a\", 'b'], ] # nested\nempty = []\nws = [  ]\n",
    "\xEF\xBB\xBF# saved with a byte-order mark\r\n[harness]\r\ncommand = \"x\"\r\n",
    "\xEF\xBB\xBF"
    "harness.command = \"x\"\n",
};

}  // namespace tessild::config::test
