# Read by CTest after the discovered test list: the tests that run the whole show (about 15 s of
# show time) on the wall clock, named with their longer time limit (long_test_timeout, set by
# tests/CMakeLists.txt).
set(long_tests
  ShowInTheTerminalPaused.HoldsThePictureUntilF7ComesAgain
  Terminals/ShowInTheTerminal.DrawsThePictureInColourBlocksAndTheTextScreensAsText/WithoutADisplay
  Terminals/ShowInTheTerminal.DrawsThePictureInColourBlocksAndTheTextScreensAsText/AskedFor
  PauseKey.StopsThePcAndResumesItExactlyWhereItWas
  ProgramInAWindow.ShowsThePresentedFramesAndPlaysTheDeterministicSound
  TextScreensInTheWindow.ReportShowAndEndScreenAllShowInIt
  DeviceModule.LoadedOnlyByARunThatShowsOrPlaysTheShow
  RealTime.TheShowInItsWindowWithSoundIsPacedToTheWallClock)
foreach(test IN LISTS long_tests)
  set_tests_properties("${test}" PROPERTIES TIMEOUT ${long_test_timeout})
endforeach()
