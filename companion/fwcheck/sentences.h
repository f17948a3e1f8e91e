// The firmware check's sentences for the owner, by name, in English. The check decides which to say
// and fills their blanks ({input}, {what}: a name, a count, or sentences of their own); the command
// line says them in these words, the companion page in the owner's language from its table
// (companion/web/words.js), whose English of each name is this one: tests/web/words.test.mjs reads
// this file and fails when the two differ or a name is missing there.
#pragma once

// Holds the sentences as one list that expands to nothing by itself: the user passes a macro as X,
// which is applied to each pair of name and text. The name is a bare token, so the same list can
// yield identifiers as well as strings. Adjacent literals join without a space, so a split text
// keeps its space before the closing quote. Each line but the last ends in a backslash, and an
// entry added at the end needs one on the line above it. Comments inside must be of the block
// kind, as a line comment would swallow the joined lines after it.
#define FWCHECK_SENTENCES(X)                                                                                        \
    X(fw_check_of, "Morwick firmware check of {input}")                                                             \
    X(fw_check_of_in, "Morwick firmware check of {input}, {where}")                                                 \
    X(fw_file_in, "The file {file} in {input}")                                                                     \
    X(fw_fully, "Morwick will work fully with this firmware.")                                                      \
    X(fw_partly, "Morwick will work partly with this firmware: some features will not.")                            \
    X(fw_not_at_all, "Morwick will not work at all with this firmware: it would switch itself off at the first "     \
                     "start and change nothing. Do not install it.")                                                \
    X(fw_notice, "What you will notice:")                                                                           \
    X(fw_works, "Everything else works: {list}.")                                                                   \
    X(fw_last_word, "Only a start on the e-reader is the last word: this check reads the firmware's files, it does " \
                    "not run them.")                                                                                \
    X(fw_choose, "Choose the maker's firmware update archive (a zip), the KoboRoot.tgz from it, or the file "        \
                 "{library}.")                                                                                      \
    X(fw_unreadable, "{what} could not be read.")                                                                   \
    X(fw_empty, "{what} is empty.")                                                                                 \
    X(fw_not_recognised, "{what} is neither a firmware update archive, a KoboRoot.tgz nor a library.")              \
    X(fw_too_big, "{what} is far bigger than the reading app's library: it is not the library.")                    \
    X(fw_program, "{what} is a program, not the reading app's library.")                                            \
    X(fw_not_library, "{what} is not a library.")                                                                   \
    X(fw_other_machine, "{what} is made for another kind of processor than the e-reader's: it is not the reading "  \
                        "app's library.")                                                                           \
    X(fw_not_elf_kind, "{what} is neither a library nor a program.")                                                \
    X(fw_damaged, "{what} is damaged or cut short: download it again.")                                             \
    X(fw_other_library, "{what} is another library, not the reading app's ({library}).")                            \
    X(fw_other_library_named, "{what} is another library ({soname}), not the reading app's ({library}).")           \
    X(fw_unpacks_too_big, "{what} unpacks to more than {size}, far more than any firmware's KoboRoot.tgz: it is "    \
                          "not a firmware update.")                                                                 \
    X(fw_not_tgz, "{what} is not a KoboRoot.tgz (a gzip-compressed tar archive), or it is damaged.")                \
    X(fw_not_tar, "{what} is not a KoboRoot.tgz (its content is no tar archive), or it is damaged.")                \
    X(fw_no_library, "{what} does not hold the reading app's library ({path}): it is not a firmware's KoboRoot.tgz.") \
    X(fw_library_link, "{what} holds {path} only as a link, not as the library itself: it cannot be checked.")      \
    X(fw_library_too_big, "{what} holds at {path} a file far bigger than the reading app's library: it is not a "   \
                          "firmware's.")                                                                            \
    X(fw_library_not_file, "{what} holds at {path} something that is not a file: it is not a firmware's "           \
                           "KoboRoot.tgz.")                                                                         \
    X(fw_no_koboroot, "{input} holds no KoboRoot.tgz: it is not a firmware update archive.")                        \
    X(fw_koboroot_deeper, "{input} holds no KoboRoot.tgz at its top, only {path}, which the e-reader's updater "     \
                          "does not take: it is not a firmware update archive as the maker publishes it.")          \
    X(fw_koboroot_link, "{what} is a link, not the package itself: it cannot be checked.")                          \
    X(fw_encrypted, "{what} is encrypted (the zip asks for a password): the check cannot read it. Use the maker's " \
                    "archive as published, which is not encrypted.")                                                \
    X(fw_compression, "{what} is compressed with a method the check does not read (only the usual one, deflate): "  \
                      "pack it again with a common zip tool, or check the KoboRoot.tgz itself.")                    \
    /* Each feature: what the owner calls it in a list of what works, and what they will notice                   \
       without it (with less: the settings page's). */                                                              \
    X(fw_title_hiding, "hiding Home widgets")                                                                       \
    X(fw_off_hiding, "Morwick would switch itself off at the first start and change nothing.")                      \
    X(fw_title_row1col2, "keeping the top-right slot hidden")                                                       \
    X(fw_off_row1col2, "A hidden top-right slot may come back when the app refreshes Home.")                        \
    X(fw_title_row2col2, "keeping the slot next to My Books hidden")                                                \
    X(fw_off_row2col2, "A hidden slot next to My Books may come back when the app refreshes Home.")                 \
    X(fw_title_tolino_books, "the Kobo books layout on Tolino")                                                     \
    X(fw_off_tolino_books, "On a Tolino, \"Show books without signing in\" changes nothing: Home keeps the Tolino " \
                           "layout.")                                                                               \
    X(fw_title_live, "changes reaching Home at once")                                                               \
    X(fw_off_live, "Switching Morwick or the Tolino books layout on or off shows on Home only after a restart.")    \
    X(fw_title_settings, "the settings page")                                                                       \
    X(fw_off_settings, "The settings page will not appear; edit the config file instead.")                          \
    X(fw_less_settings, "The settings page takes every e-reader for a Kobo: on a Tolino it lacks the \"Show books " \
                        "without signing in\" switch; edit the config file for it instead.")                        \
    X(fw_title_prompt, "the \"Go to your books\" reading prompt")                                                   \
    X(fw_off_prompt, "The Home prompt stays \"Need something to read?\" and opens the store.")
