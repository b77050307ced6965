# SPDX-License-Identifier: MIT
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

# The tests whose encoders keep two processors busy for most of their run (about 40 s of
# processor time in 25 s): CTest runs nothing beside them on a machine of two, where a test
# beside them would halve what they get within their time limit.
set(two_processor_tests
  RecordBinary.MainSceneKeepsThePixelsOfTheLosslessMaster)
foreach(test IN LISTS two_processor_tests)
  set_tests_properties("${test}" PROPERTIES PROCESSORS 2)
endforeach()
