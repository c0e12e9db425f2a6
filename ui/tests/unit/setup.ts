// Testing Library's waits (waitFor, findBy…) give up after one second by default, which a render
// on a loaded two-core machine can take although nothing is wrong.
import { configure } from "@testing-library/react";
import { WAIT } from "./waits";

configure({ asyncUtilTimeout: WAIT.timeout });
